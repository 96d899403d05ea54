// Attribute records: setting, replacing, looking up and removing them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dendrel.h"

// The builder's fast path is internal to the library (this program links
// its internal build) and is held here against dendrel_add_attribute.
#include "tree/tree_internal.h"

namespace {

// The attribute list as "name=value" pairs, checking its back links on the way.
std::string listing(const DendrelNode *node) {
  std::string out;
  const GList *previous = nullptr;
  for (const GList *link = node->attributes; link; previous = link, link = link->next) {
    auto *attribute = static_cast<const DendrelAttribute *>(link->data);
    // The first link must have a null prev, and a later one must point at the link just visited.
    EXPECT_EQ(link->prev, previous);
    EXPECT_NE(attribute->name, nullptr);
    EXPECT_NE(attribute->value, nullptr);
    // Pairs are joined by one space with no escaping, so spaces inside a name or value show up in
    // the expected strings as they are.
    out += (previous ? " " : "") + std::string(attribute->name) + "=" + attribute->value;
  }
  return out;
}

// Record and strings come from GLib's allocator, so that the library can release them like its own
// once the record is in a node's list.
DendrelAttribute *record(const char *name, const char *value) {
  auto *attribute = g_new(DendrelAttribute, 1);
  attribute->name = g_strdup(name);
  attribute->value = g_strdup(value);
  return attribute;
}

// GoogleTest constructs the fixture anew for each test, so a test starts with an empty node.
// TearDown releases it with whatever attributes the test left on it.
class Attributes : public ::testing::Test {
 protected:
  void TearDown() override { dendrel_free_tree(node); }
  DendrelNode *node = dendrel_create_node();
};

TEST_F(Attributes, SettingAgainReplacesAndMovesToTheEnd) {
  dendrel_add_attribute(node, "a", "1");
  dendrel_add_attribute(node, "b", "2");
  dendrel_add_attribute(node, "a", "3");
  EXPECT_EQ(listing(node), "b=2 a=3");

  // Equal content from a separate buffer: setting an unchanged value still moves b behind a, and
  // the count stays at two.
  char same_value[] = "2";
  dendrel_add_attribute(node, "b", same_value);
  EXPECT_EQ(listing(node), "a=3 b=2");
  EXPECT_EQ(g_list_length(node->attributes), 2u);
}

TEST_F(Attributes, LookupAfterReplacementFindsTheNewRecord) {
  dendrel_add_attribute(node, "id", "old");
  dendrel_add_attribute(node, "id", "new");
  DendrelAttribute *found = dendrel_get_attribute(node, "id");
  ASSERT_NE(found, nullptr);
  // The old record was the only one, so its replacement must now be the head of the list.
  EXPECT_EQ(found, node->attributes->data);
  EXPECT_STREQ(found->name, "id");
  EXPECT_STREQ(found->value, "new");
  // Compares addresses, not content: the value lookup hands out the record's own string rather
  // than a copy.
  EXPECT_EQ(dendrel_get_attribute_value(node, "id"), found->value);
}

// The calls after the first two lack a node, a name or a value, or name an attribute that is not
// there. A null value in particular neither removes a nor changes it.
TEST_F(Attributes, MissingArgumentsLeaveTheListAsItWas) {
  dendrel_add_attribute(node, "a", "1");
  dendrel_add_attribute(node, "b", "2");
  dendrel_add_attribute(node, "a", nullptr);
  dendrel_add_attribute(node, nullptr, "x");
  dendrel_add_attribute(node, nullptr, nullptr);
  dendrel_add_attribute(nullptr, "a", "x");
  dendrel_remove_attribute(node, nullptr);
  dendrel_remove_attribute(nullptr, "a");
  dendrel_remove_attribute(node, "missing");
  EXPECT_EQ(listing(node), "a=1 b=2");
}

TEST_F(Attributes, StringsAreStoredExactlyAndCompareByteForByte) {
  dendrel_add_attribute(node, "", "empty name");
  dendrel_add_attribute(node, "empty", "");
  dendrel_add_attribute(node, "Case", "upper");
  dendrel_add_attribute(node, "urn:a*k", " spaced ");
  // An empty name leaves nothing before its '=', an empty value nothing after it, and the blanks
  // around "spaced" survive.
  EXPECT_EQ(listing(node), "=empty name empty= Case=upper urn:a*k= spaced ");

  struct Lookup {
    const char *name;
    const char *expected;  // null: not found
  } lookups[] = {
      {"", "empty name"},      {"empty", ""},      {"Case", "upper"},
      {"case", nullptr},       {"CASE", nullptr},  {"k", nullptr},
      {"urn:a*k", " spaced "}, {"Case ", nullptr}, {"emp", nullptr},
  };
  // The misses differ from a stored name by case, a trailing blank, or being only a part of it:
  // "k" does not find "urn:a*k", nor "emp" find "empty".
  for (const Lookup &lookup : lookups) {
    SCOPED_TRACE(std::string("'") + lookup.name + "'");
    const char *value = dendrel_get_attribute_value(node, lookup.name);
    DendrelAttribute *found = dendrel_get_attribute(node, lookup.name);
    // An attribute with an empty value is found and gives "", which keeps it apart from a missing
    // one, which gives null.
    if (lookup.expected) {
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found->value, lookup.expected);
      EXPECT_EQ(value, found->value);
    } else {
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(value, nullptr);
    }
  }
}

TEST_F(Attributes, LookupsWithNothingToFindGiveNull) {
  EXPECT_EQ(dendrel_get_attribute(node, "a"), nullptr);
  EXPECT_EQ(dendrel_get_attribute_value(node, "a"), nullptr);
  // With a record in the list, the null results below come from the null arguments and not from an
  // empty list.
  dendrel_add_attribute(node, "a", "1");
  EXPECT_EQ(dendrel_get_attribute(node, nullptr), nullptr);
  EXPECT_EQ(dendrel_get_attribute_value(node, nullptr), nullptr);
  EXPECT_EQ(dendrel_get_attribute(nullptr, "a"), nullptr);
  EXPECT_EQ(dendrel_get_attribute_value(nullptr, "a"), nullptr);
}

TEST_F(Attributes, RemovingOneKeepsTheOthersInOrder) {
  const struct {
    const char *removed, *expected;
  } cases[] = {
      {"a", "b=2 c=3"},
      {"b", "a=1 c=3"},
      {"c", "a=1 b=2"},
  };
  // The removed record is the first, the middle and the last in turn, so relinking is tried at
  // both ends and between. A fresh node per case keeps one removal from affecting the next.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.removed);
    DendrelNode *fresh = dendrel_create_node();
    dendrel_add_attribute(fresh, "a", "1");
    dendrel_add_attribute(fresh, "b", "2");
    dendrel_add_attribute(fresh, "c", "3");
    dendrel_remove_attribute(fresh, c.removed);
    EXPECT_EQ(listing(fresh), c.expected);
    EXPECT_EQ(dendrel_get_attribute(fresh, c.removed), nullptr);
    dendrel_free_tree(fresh);
  }
  dendrel_add_attribute(node, "only", "1");
  dendrel_remove_attribute(node, "only");
  // A null pointer is GLib's empty list, so removing the last record must reset the head as well.
  EXPECT_EQ(node->attributes, nullptr);
}

// Names are unique only as long as the library alone adds records; a caller
// may put more records of one name into the list by hand.
TEST_F(Attributes, RecordsOfOneNamePutInByHand) {
  DendrelAttribute *first = record("dup", "first");
  DendrelAttribute *shared = record("keep", "k");
  node->attributes = g_list_append(node->attributes, first);
  node->attributes = g_list_append(node->attributes, shared);
  node->attributes = g_list_append(node->attributes, record("dup", "second"));
  node->attributes = g_list_append(node->attributes, record("other", "o"));
  node->attributes = g_list_append(node->attributes, shared);  // one record, listed twice

  // Of several records with one name, lookup gives the one nearest the head.
  EXPECT_EQ(dendrel_get_attribute(node, "dup"), first);
  EXPECT_STREQ(dendrel_get_attribute_value(node, "dup"), "first");

  // Removal takes out both records named dup, not just the one that lookup would find.
  dendrel_remove_attribute(node, "dup");
  EXPECT_EQ(listing(node), "keep=k other=o keep=k");
  // Both links to the shared record must go, but its memory may be released only once; a release
  // per link would free it twice.
  dendrel_remove_attribute(node, "keep");  // released once
  EXPECT_EQ(listing(node), "other=o");

  node->attributes = g_list_append(node->attributes, record("dup", "1"));
  node->attributes = g_list_append(node->attributes, record("dup", "2"));
  // Setting drops both earlier records and leaves a single new one at the end.
  dendrel_add_attribute(node, "dup", "3");
  EXPECT_EQ(listing(node), "other=o dup=3");
}

TEST_F(Attributes, CallersBuffersAreCopied) {
  char name[] = "name";
  char value[] = "value";
  dendrel_add_attribute(node, name, value);
  // The new strings are as long as the old ones, so they fit the arrays. A record that merely
  // pointed at these buffers would now list as NAME=VALUE.
  std::strcpy(name, "NAME");
  std::strcpy(value, "VALUE");
  EXPECT_EQ(listing(node), "name=value");
  EXPECT_NE(dendrel_get_attribute(node, "name")->name, name);
}

// Arguments that the call itself releases: strings of the record being
// replaced or removed.
TEST_F(Attributes, ArgumentsMayBeTheStringsOfTheRecordsReplaced) {
  const struct {
    const char *what;
    // The lambdas capture nothing, so they convert to this plain function pointer and get the node
    // as their argument.
    void (*call)(DendrelNode *);
    const char *expected;
  } cases[] = {
      {"own name and value",
       [](DendrelNode *on) {
         DendrelAttribute *a = dendrel_get_attribute(on, "a");
         // Both arguments live in the record being replaced, so the call has to copy them before
         // it releases that record.
         dendrel_add_attribute(on, a->name, a->value);
       },
       "b=bee a=ay"},
      {"own value, same name",
       [](DendrelNode *on) {
         dendrel_add_attribute(on, "b", dendrel_get_attribute_value(on, "b"));
       },
       "a=ay b=bee"},
      {"own name, new value",
       [](DendrelNode *on) {
         dendrel_add_attribute(on, dendrel_get_attribute(on, "a")->name, "new");
       },
       "b=bee a=new"},
      {"pointer into own value",
       [](DendrelNode *on) {
         // The argument points one byte into the stored "bee", so the new value must be "ee"
         // although the old string goes away in the same call.
         dendrel_add_attribute(on, "b", dendrel_get_attribute_value(on, "b") + 1);
       },
       "a=ay b=ee"},
      {"own value as the name",
       [](DendrelNode *on) {
         // Name and value are both "c", so the value string can serve as the name that selects its
         // own record.
         dendrel_add_attribute(on, "c", "c");
         dendrel_add_attribute(on, dendrel_get_attribute_value(on, "c"), "see");
       },
       "a=ay b=bee c=see"},
      {"remove by own name",
       [](DendrelNode *on) { dendrel_remove_attribute(on, dendrel_get_attribute(on, "a")->name); },
       "b=bee"},
      {"remove by own value",
       [](DendrelNode *on) {
         dendrel_add_attribute(on, "c", "c");
         dendrel_remove_attribute(on, dendrel_get_attribute_value(on, "c"));
       },
       "a=ay b=bee"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    DendrelNode *fresh = dendrel_create_node();
    dendrel_add_attribute(fresh, "a", "ay");
    dendrel_add_attribute(fresh, "b", "bee");
    c.call(fresh);
    EXPECT_EQ(listing(fresh), c.expected);
    dendrel_free_tree(fresh);
  }

  // Both hand-made records of one name go, though the name is the first's.
  node->attributes = g_list_append(node->attributes, record("dup", "1"));
  // The name passed below belongs to the first record, yet it must still match the second one
  // after the first has been dealt with.
  node->attributes = g_list_append(node->attributes, record("dup", "2"));
  dendrel_remove_attribute(node, dendrel_get_attribute(node, "dup")->name);
  EXPECT_EQ(node->attributes, nullptr);
}

TEST(AttributeBuilderPath, LeavesTheSameRecordsAsAddAttribute) {
  const struct {
    const char *what;
    const char *preset;  // set through the public function first, tail unknown
    // Names and values alternate; entries not given are null and mark the end. The names within a
    // case differ, so the public function never replaces anything here.
    const char *pairs[8];
  } cases[] = {
      {"names in document order", nullptr, {"y", "1", "x", "2", "", "", "z", " 3 "}},
      {"after attributes set before", "p", {"q", "1", "r", "2"}},
      {"null name or value", nullptr, {"a", nullptr, nullptr, "b", "c", "3"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    DendrelNode *by_public = dendrel_create_node();
    DendrelNode *by_builder = dendrel_create_node();
    // With a null preset these two calls change nothing, and the node starts empty.
    dendrel_add_attribute(by_public, c.preset, "preset");
    dendrel_add_attribute(by_builder, c.preset, "preset");
    // Null tells the builder path that the end is unknown, even when a preset record is already in
    // the list. The calls then share tail, which must keep up with the last link.
    GList *tail = nullptr;
    // Stops only at a pair with both halves null, so {"a", null} and {null, "b"} still reach both
    // functions. In that case just c=3 is stored.
    for (std::size_t i = 0; i + 1 < 8 && (c.pairs[i] || c.pairs[i + 1]); i += 2) {
      dendrel_add_attribute(by_public, c.pairs[i], c.pairs[i + 1]);
      dendrel::tree::append_new_attribute(by_builder, c.pairs[i], c.pairs[i + 1], &tail);
    }
    // A null node must leave tail alone, which the comparison with the last link below would
    // reveal.
    dendrel::tree::append_new_attribute(nullptr, "a", "b", &tail);
    EXPECT_EQ(listing(by_builder), listing(by_public));
    // Equal listings do not show a stale tail, and a later append would go wrong from one, so the
    // pointer is compared itself.
    EXPECT_EQ(tail, g_list_last(by_builder->attributes));
    dendrel_free_tree(by_public);
    dendrel_free_tree(by_builder);
  }
}

}  // namespace
