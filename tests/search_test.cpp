/*
 * Runs searches over a small labelled tree and checks the nodes found by their labels. A Query
 * names its start node by label; find_all and find_first turn it into the list call or the
 * single-node call, and expect_finds holds both to one expected string, so the two forms cannot
 * drift apart. The tree owns its nodes, while the list links belong to the test that asked for
 * them.
 */
#include <gtest/gtest.h>

#include <string>

#include "dendrel.h"
#include "support/tree_fixture.h"

namespace {

struct Query {
  const char *start;
  const char *name;
  // Tells a plain name search from a search for nodes without the attribute; in both of them value
  // is null, so value alone could not decide which library call to make.
  bool with_attribute;
  const char *attribute, *value;
};

Query by_name(const char *start, const char *name) {
  return {start, name, false, nullptr, nullptr};
}

Query by_attribute(const char *start, const char *name, const char *attribute, const char *value) {
  return {start, name, true, attribute, value};
}

GList *find_all(TreeT &t, const Query &q) {
  DendrelNode *start = t.by_label(q.start);
  return q.with_attribute ? dendrel_find_tags_with_attribute(start, q.name, q.attribute, q.value)
                          : dendrel_find_tags(start, q.name);
}

DendrelNode *find_first(TreeT &t, const Query &q) {
  DendrelNode *start = t.by_label(q.start);
  return q.with_attribute ? dendrel_find_tag_with_attribute(start, q.name, q.attribute, q.value)
                          : dendrel_find_tag(start, q.name);
}

std::string describe(const Query &q) {
  auto text = [](const char *s) { return s ? std::string(s) : std::string("(null)"); };
  // start and name are joined on directly and must not be null; only attribute and value go
  // through text(), which keeps a null value apart from an empty one in the trace.
  std::string out = std::string(q.start) + ", " + q.name;
  if (q.with_attribute) out += ", " + text(q.attribute) + "=" + text(q.value);
  return out;
}

// The list form gives the matches in pre-order; the single form gives the
// first of them, or null exactly when the list is empty.
void expect_finds(TreeT &t, const Query &q, const std::string &expected) {
  SCOPED_TRACE(describe(q));
  GList *found = find_all(t, q);
  EXPECT_EQ(t.labels(found), expected);
  EXPECT_TRUE(well_linked(found));
  DendrelNode *first = find_first(t, q);
  // An empty GList is a null pointer, so data is read only when there is a first link.
  EXPECT_EQ(first, found ? found->data : nullptr);
  // Frees the links only; the nodes stay in the tree.
  g_list_free(found);
}

TEST(Search, FindsByNameAndAttributeInPreOrder) {
  struct Case {
    Query query;
    const char *expected;
  };
  // The start node itself can match, as "section" from A gives A. The id rows split the four
  // items: x gives A1 and B1, y gives A2, and null gives A11, which has no id. Case counts, so no
  // node has "ID" and the null search for it gives all four.
  const Case cases[] = {
      {by_name("root", "item"), "A1 A11 A2 B1"},
      {by_name("root", "section"), "A B"},
      {by_name("A", "section"), "A"},
      {by_name("B1", "section"), ""},
      {by_name("root", "doc"), "root"},
      {by_name("root", "Item"), ""},
      {by_attribute("root", "item", "id", "x"), "A1 B1"},
      {by_attribute("root", "section", "id", "x"), "B"},
      {by_attribute("B", "section", "id", "x"), "B"},
      {by_attribute("root", "item", "id", "y"), "A2"},
      {by_attribute("root", "item", "id", "z"), ""},
      {by_attribute("root", "item", "id", "X"), ""},
      {by_attribute("root", "item", "id", nullptr), "A11"},
      {by_attribute("root", "section", "id", nullptr), "A"},
      {by_attribute("root", "item", "ID", "x"), ""},
      {by_attribute("root", "item", "ID", nullptr), "A1 A11 A2 B1"},
  };
  for (const Case &c : cases) {
    TreeT t;
    expect_finds(t, c.query, c.expected);
  }
}

TEST(Search, MissingArgumentsGiveNull) {
  TreeT t;
  EXPECT_EQ(dendrel_find_tags(nullptr, "item"), nullptr);
  EXPECT_EQ(dendrel_find_tags(t.root, nullptr), nullptr);
  EXPECT_EQ(dendrel_find_tag(nullptr, "item"), nullptr);
  EXPECT_EQ(dendrel_find_tag(t.root, nullptr), nullptr);
  // A null value is a valid question, so the null results here must come from the other missing
  // argument.
  for (const char *value : {"x", static_cast<const char *>(nullptr)}) {
    EXPECT_EQ(dendrel_find_tags_with_attribute(nullptr, "item", "id", value), nullptr);
    EXPECT_EQ(dendrel_find_tags_with_attribute(t.root, nullptr, "id", value), nullptr);
    EXPECT_EQ(dendrel_find_tags_with_attribute(t.root, "item", nullptr, value), nullptr);
    EXPECT_EQ(dendrel_find_tag_with_attribute(nullptr, "item", "id", value), nullptr);
    EXPECT_EQ(dendrel_find_tag_with_attribute(t.root, nullptr, "id", value), nullptr);
    EXPECT_EQ(dendrel_find_tag_with_attribute(t.root, "item", nullptr, value), nullptr);
  }
}

// Only the name field takes part: an unnamed node is passed over, and a
// namespace URI neither adds nor prevents a match.
TEST(Search, NameFieldAloneDecides) {
  TreeT t;
  t.add(t.b, "unnamed");
  dendrel_set_namespace(t.a2, "urn:other");
  expect_finds(t, by_name("root", "item"), "A1 A11 A2 B1");
  expect_finds(t, by_attribute("root", "item", "id", nullptr), "A11");
  expect_finds(t, by_name("unnamed", "item"), "");
}

// An empty value is a value: it matches "" and is not an absent attribute.
TEST(Search, EmptyAttributeValueIsNotAbsence) {
  TreeT t;
  // A11 was the one item without an id, so after this line the search for absence finds nothing.
  dendrel_add_attribute(t.a11, "id", "");
  expect_finds(t, by_attribute("root", "item", "id", ""), "A11");
  expect_finds(t, by_attribute("root", "item", "id", nullptr), "");
}

}  // namespace
