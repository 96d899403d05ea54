// Releasing trees, whole or from within. Whether everything is released is
// for the leak checkers to say: the ReleaseLeaks cases assert nothing a plain
// run can see and mean something only under ASan or valgrind (make
// test-sanitize, make test-valgrind; CTest label `sanitizer`).
#include <gtest/gtest.h>

#include <string>

#include "dendrel.h"
#include "support/building.h"
#include "support/shape.h"

// Wide trees are built with the builder's O(1) append, internal to the
// library: this program links its internal build.
#include "tree/tree_internal.h"

namespace {

// Every field of every node holds something to release.
struct FullTree {
  DendrelNode *top = filled("top", nullptr);
  DendrelNode *a = filled("a", top);
  DendrelNode *a1 = filled("a1", a);
  DendrelNode *a2 = filled("a2", a);
  DendrelNode *a21 = filled("a21", a2);
  DendrelNode *b = filled("b", top);
  DendrelNode *c = filled("c", top);

  static DendrelNode *filled(const char *name, DendrelNode *parent) {
    DendrelNode *node = named(name);
    dendrel_set_text(node, "some text");
    dendrel_set_namespace(node, "urn:example");
    dendrel_add_attribute(node, "id", name);
    dendrel_add_attribute(node, "lang", "en");
    dendrel_add_child(parent, node);
    return node;
  }
  DendrelNode *by_name(const std::string &name) const {
    for (DendrelNode *node : {top, a, a1, a2, a21, b, c})
      if (name == node->name) return node;
    return nullptr;
  }
};

const char *const kFullShape = "top:0(a:1(a1:2 a2:2(a21:3)) b:1 c:1)";

TEST(Release, NullNodeChangesNothing) {
  dendrel_free_tree(nullptr);
  dendrel_remove_node(nullptr);
}

TEST(ReleaseLeaks, LoneEmptyNodeIsReleased) { dendrel_free_tree(dendrel_create_node()); }

TEST(ReleaseLeaks, TreeIsReleasedWithAllItsStringsAndAttributes) {
  FullTree tree;
  ASSERT_EQ(shape(tree.top), kFullShape);
  dendrel_free_tree(tree.top);
}

TEST(Release, FreeTreeOnALinkedNodeDoesNothing) {
  for (const char *linked : {"a", "a1", "a21", "c"}) {
    SCOPED_TRACE(linked);
    FullTree tree;
    DendrelNode *node = tree.by_name(linked);
    dendrel_free_tree(node);
    EXPECT_NE(g_list_find(node->parent->children, node), nullptr);
    EXPECT_STREQ(node->name, linked);
    EXPECT_STREQ(dendrel_get_attribute_value(node, "id"), linked);
    EXPECT_EQ(shape(tree.top), kFullShape);
    dendrel_free_tree(tree.top);
  }
}

// Remaining nodes keep their order and their depths.
TEST(Release, RemoveNodeTakesItsSubtreeOutOfTheTree) {
  const struct {
    const char *removed, *expected;
  } cases[] = {
      {"a", "top:0(b:1 c:1)"},
      {"b", "top:0(a:1(a1:2 a2:2(a21:3)) c:1)"},
      {"c", "top:0(a:1(a1:2 a2:2(a21:3)) b:1)"},
      {"a1", "top:0(a:1(a2:2(a21:3)) b:1 c:1)"},
      {"a2", "top:0(a:1(a1:2) b:1 c:1)"},
      {"a21", "top:0(a:1(a1:2 a2:2) b:1 c:1)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.removed);
    FullTree tree;
    dendrel_remove_node(tree.by_name(c.removed));
    EXPECT_EQ(shape(tree.top), c.expected);
    dendrel_free_tree(tree.top);
  }
}

TEST(ReleaseLeaks, RemoveNodeOnATopReleasesTheWholeTree) {
  FullTree tree;
  dendrel_remove_node(tree.top);
}

TEST(Release, UnlinkThenFreeIsTheSameAsRemove) {
  FullTree removed_from, freed_from;
  dendrel_remove_node(removed_from.a2);
  dendrel_unlink_node(freed_from.a2);
  EXPECT_EQ(freed_from.a2->depth, 0);
  dendrel_free_tree(freed_from.a2);
  EXPECT_EQ(shape(freed_from.top), shape(removed_from.top));
  dendrel_free_tree(removed_from.top);
  dendrel_free_tree(freed_from.top);
}

// The builder's records (texts grown in place, attributes appended without a
// lookup) are released like those made through the public functions, also
// from a document cut short.
TEST(ReleaseLeaks, ParsedTreesAreReleasedWhole) {
  for (const char *xml : {
           "<c xmlns='urn:a' xmlns:p='urn:p' p:k='v' j='w'>lead<e id='1'>x<f/>y</e>tail</c>",
           "<a n='1'>s<b>t<c m='2'>u",
       }) {
    SCOPED_TRACE(xml);
    DendrelNode *root = dendrel_parse_string(xml);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->children, nullptr);
    EXPECT_NE(root->attributes, nullptr);
    EXPECT_NE(root->text, nullptr);
    dendrel_free_tree(root);
  }
}

// A tree spoiled through the public fields with a null element among a
// node's children is still released whole, the element with it.
TEST(ReleaseLeaks, NullChildIsReleasedWithItsElement) {
  FullTree tree;
  tree.a1->children = g_list_append(tree.a1->children, nullptr);
  tree.c->children = g_list_append(tree.c->children, nullptr);  // the last child's
  dendrel_free_tree(tree.top);
}

// Release walks no call stack and no list more than a fixed number of times:
// a deep chain and a wide fan of a million nodes each go in one pass.
TEST(Release, MillionDeepAndMillionWideTreesAreReleased) {
  constexpr int kSize = 1000000;
  DendrelNode *deep = named("deep");
  DendrelNode *bottom = deep;
  for (int i = 1; i < kSize; ++i) {
    DendrelNode *node = dendrel_create_node();
    dendrel_add_child(bottom, node);
    dendrel_add_attribute(node, "level", "x");
    bottom = node;
  }
  ASSERT_EQ(bottom->depth, kSize - 1);
  dendrel_free_tree(deep);

  DendrelNode *wide = named("wide");
  for (int i = 0; i < kSize; ++i) {
    DendrelNode *node = dendrel_create_node();
    dendrel::tree::append_new_child(wide, node);
    dendrel_set_text(node, "t");
  }
  ASSERT_EQ(g_list_length(wide->children), static_cast<guint>(kSize));
  dendrel_free_tree(wide);
}

}  // namespace
