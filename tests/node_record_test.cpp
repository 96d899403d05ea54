// The node record's optional parts (a source position, the namespace
// declarations written on an element), built here through the internal
// allocator since the readers that fill them live elsewhere: they follow
// their node through every edit, are copied by dendrel_copy_tree and are
// released with the tree (the sanitizer and valgrind runs see a leak).
#include <gtest/gtest.h>

#include "../fuzz/harness.h"
#include "dendrel.h"

namespace {

using namespace dendrel::tree;

DendrelNode *with_extras(unsigned extras, const char *name, guint32 line) {
  DendrelNode *node = node_new(extras);
  dendrel_set_name(node, name);
  if (Position *position = position_of(node)) *position = Position{line, line + 1};
  if (char ***vector = namespaces_of(node)) {
    const char *pairs[] = {"", "urn:default", "p", name, nullptr};
    *vector = g_strdupv(const_cast<char **>(pairs));
  }
  return node;
}

void expect_extras(const DendrelNode *node, unsigned extras, const char *name, guint32 line) {
  SCOPED_TRACE(name);
  ASSERT_EQ(extras_of(node), extras);
  const Position *position = position_of(node);
  ASSERT_EQ(position != nullptr, (extras & kHasPosition) != 0);
  if (position) {
    EXPECT_EQ(position->line, line);
    EXPECT_EQ(position->column, line + 1);
  }
  char **const *vector = namespaces_of(node);
  ASSERT_EQ(vector != nullptr, (extras & kHasNamespaces) != 0);
  if (vector) {
    ASSERT_EQ(g_strv_length(*vector), 4u);
    EXPECT_STREQ((*vector)[0], "");
    EXPECT_STREQ((*vector)[1], "urn:default");
    EXPECT_STREQ((*vector)[3], name);
  }
}

TEST(NodeRecord, ACreatedNodeHasNoOptionalParts) {
  DendrelNode *plain = dendrel_create_node();
  EXPECT_EQ(extras_of(plain), 0u);
  EXPECT_EQ(position_of(plain), nullptr);
  EXPECT_EQ(namespaces_of(plain), nullptr);
  g_free(plain);  // one allocation: g_free releases the whole record
}

TEST(NodeRecord, OptionalPartsFollowEditsAndCopiesAndAreReleased) {
  const unsigned kinds[] = {0, kHasPosition, kHasNamespaces, kHasPosition | kHasNamespaces};
  DendrelNode *top = with_extras(kHasPosition | kHasNamespaces, "urn:top", 1);
  std::vector<DendrelNode *> nodes;
  for (unsigned i = 0; i < 8; ++i) {
    DendrelNode *node = with_extras(kinds[i % 4], "urn:n", 10 + i);
    dendrel_add_child(i < 4 ? top : nodes[i - 4], node);
    nodes.push_back(node);
  }
  // Moves rewrite the list element that carries the tags.
  dendrel_insert_before(nodes[0], nodes[3]);
  dendrel_insert_after(nodes[1], nodes[7]);
  dendrel_prepend_child(nodes[2], nodes[4]);
  dendrel_unlink_node(nodes[5]);
  dendrel_add_child(nodes[6], nodes[5]);
  dendrel_fuzz::check_tree(top);
  expect_extras(top, kHasPosition | kHasNamespaces, "urn:top", 1);
  for (unsigned i = 0; i < 8; ++i) expect_extras(nodes[i], kinds[i % 4], "urn:n", 10 + i);

  DendrelNode *copy = dendrel_copy_tree(top);
  dendrel_fuzz::check_copy(top, copy);
  std::vector<DendrelNode *> from = dendrel_fuzz::pre_order(top),
                             to = dendrel_fuzz::pre_order(copy);
  for (size_t i = 0; i < from.size(); ++i) {
    unsigned extras = extras_of(from[i]);
    ASSERT_EQ(extras_of(to[i]), extras);
    if (extras & kHasPosition) {
      EXPECT_EQ(position_of(to[i])->line, position_of(from[i])->line);
      EXPECT_EQ(position_of(to[i])->column, position_of(from[i])->column);
    }
    if (extras & kHasNamespaces) {
      char **x = *namespaces_of(from[i]), **y = *namespaces_of(to[i]);
      EXPECT_NE(x, y);  // a vector of its own
      EXPECT_TRUE(g_strv_equal(x, y));
      EXPECT_NE(x[1], y[1]);
    }
  }
  // Released in all three ways: a removed subtree, a whole tree, a copy.
  dendrel_remove_node(nodes[2]);
  dendrel_free_tree(top);
  dendrel_free_tree(copy);

  DendrelNode *empty = node_new(kHasNamespaces);  // a slot never filled
  dendrel_free_tree(empty);
}

}  // namespace
