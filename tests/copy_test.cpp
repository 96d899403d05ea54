// Deep copies: every field, fresh strings and records, the copy's own
// life, on built and on parsed trees. Every copy is held against the
// structural check of the fuzz harness.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../fuzz/harness.h"
#include "dendrel.h"
#include "support/building.h"

namespace {

using dendrel_fuzz::check_tree;

// A copy equals its source in every field, holds fresh strings and records,
// and outlives its source.
void expect_copy(DendrelNode *source) {
  char *before = dendrel_get_xml(source);
  DendrelNode *copy = dendrel_copy_tree(source);
  dendrel_fuzz::check_copy(source, copy);
  EXPECT_EQ(copy->parent, nullptr);
  EXPECT_EQ(copy->depth, 0);
  // The source is only read; editing the copy leaves it alone.
  dendrel_set_name(copy, "renamed");
  dendrel_add_attribute(copy, "extra", "1");
  if (copy->children) dendrel_remove_node(static_cast<DendrelNode *>(copy->children->data));
  char *after = dendrel_get_xml(source);
  EXPECT_STREQ(before, after);
  check_tree(copy);
  dendrel_free_tree(copy);
  g_free(after);
  g_free(before);
}

TEST(CopyTree, EqualsItsSourceAndOutlivesIt) {
  EXPECT_EQ(dendrel_copy_tree(nullptr), nullptr);
  {  // top(A(A1(A11) A2 A3) B(B1)): the whole, subtrees, a leaf; a loose node
    DendrelNode *top = named("top");
    DendrelNode *a = child_of(top, "A");
    child_of(child_of(a, "A1"), "A11");
    child_of(a, "A2");
    child_of(a, "A3");
    child_of(child_of(top, "B"), "B1");
    for (const char *name : {"top", "A", "A1", "A11", "B"}) {
      SCOPED_TRACE(name);
      expect_copy(dendrel_find_tag(top, name));
    }
    dendrel_free_tree(top);
    DendrelNode *loose = named("N");
    expect_copy(loose);
    dendrel_free_tree(loose);
  }
  {  // every field, including nulls beside set strings
    DendrelNode *top = named("top");
    dendrel_set_text(top, "text");
    dendrel_set_namespace(top, "urn:x");
    dendrel_add_attribute(top, "b", "2");
    dendrel_add_attribute(top, "a", "1");
    DendrelNode *unnamed = dendrel_create_node();
    dendrel_add_child(top, unnamed);
    dendrel_set_text(unnamed, "");
    expect_copy(top);
    dendrel_free_tree(top);
  }
  const char *const documents[] = {
      "<r xmlns='urn:d' xmlns:p='urn:p'><p:a p:k='v' k='w'>one<b/>two</p:a><c>x</c></r>",
      "<a><b><c><d>deep</d></c></b><e/></a>",
  };
  for (const char *document : documents) {
    SCOPED_TRACE(document);
    for (auto parse : {dendrel_parse_string, dendrel_parse_string_no_ns}) {
      DendrelNode *root = parse(document);
      ASSERT_TRUE(root);
      expect_copy(root);
      expect_copy(static_cast<DendrelNode *>(root->children->data));
      // A copy writes the same text as its source.
      DendrelNode *copy = dendrel_copy_tree(root);
      char *x = dendrel_get_xml(root), *y = dendrel_get_xml(copy);
      EXPECT_STREQ(x, y);
      g_free(x);
      g_free(y);
      dendrel_free_tree(root);  // the copy outlives it
      check_tree(copy);
      dendrel_free_tree(copy);
    }
  }
}

// A tree spoiled through the public fields with a null element among a
// node's children, alone or after others, is copied without it.
TEST(CopyTree, NullChildIsLeftOut) {
  DendrelNode *top = named("top");
  DendrelNode *alone = child_of(top, "alone");
  DendrelNode *after = child_of(top, "after");
  child_of(after, "kept");
  alone->children = g_list_append(alone->children, nullptr);
  after->children = g_list_append(after->children, nullptr);
  DendrelNode *copy = dendrel_copy_tree(top);
  check_tree(copy);
  char *xml = dendrel_get_xml(copy);
  EXPECT_STREQ(xml, "<top>\n  <alone></alone>\n  <after>\n    <kept></kept>\n  </after>\n</top>\n");
  g_free(xml);
  dendrel_free_tree(copy);
  dendrel_free_tree(top);
}

// Blocks allocated between the nodes a test makes, so that their records
// and list elements lie far apart in memory, as in a tree edited into
// shuffled memory: such a tree is copied from both ends of each list.
class Spread {
 public:
  explicit Spread(bool on) : on_(on) {}
  ~Spread() {
    for (void *block : blocks_) g_free(block);
  }
  DendrelNode *child_of(DendrelNode *parent, const char *name) {
    DendrelNode *child = ::child_of(parent, name);
    if (on_) blocks_.push_back(g_malloc(20000));
    return child;
  }

 private:
  bool on_;
  std::vector<void *> blocks_;
};

// A list is copied from both of its ends at once, a batch at a time, each
// batch's subtrees after it: lists of every length up to seven, with
// subtrees under any set of their children; and lists longer than a batch,
// with subtrees and null elements (put in through the public field, so
// that the list's last element stays known) near either end and in the
// middle.
TEST(CopyTree, ListsOfEveryLengthWithSubtreesAnywhere) {
  for (bool far : {false, true}) {
    SCOPED_TRACE(far ? "far apart in memory" : "in memory in order");
    for (int length = 1; length <= 7; ++length) {
      for (unsigned deep = 0; deep < (1u << length); ++deep) {
        SCOPED_TRACE(testing::Message() << length << " children, subtrees under " << deep);
        DendrelNode *top = named("top");
        Spread spread(far);
        for (int i = 0; i < length; ++i) {
          DendrelNode *child =
              spread.child_of(top, std::string(1, static_cast<char>('a' + i)).c_str());
          dendrel_add_attribute(child, "i", std::to_string(i).c_str());
          if (deep & (1u << i)) {
            spread.child_of(spread.child_of(child, "x"), "y");
            spread.child_of(child, "z");
          }
        }
        expect_copy(top);
        dendrel_free_tree(top);
      }
    }
    for (int length : {63, 64, 65, 128, 129, 300}) {
      SCOPED_TRACE(testing::Message() << length << " children");
      DendrelNode *top = named("top");
      Spread spread(far);
      std::string expected = "<top>";
      for (int i = 0; i < length; ++i) {
        DendrelNode *child = spread.child_of(top, ("n" + std::to_string(i)).c_str());
        expected += "<n" + std::to_string(i);
        if (i % 5 == 0) {
          spread.child_of(spread.child_of(child, "x"), "y");
          expected += "><x><y/></x></n" + std::to_string(i) + ">";
        } else {
          expected += "/>";
        }
      }
      expected += "</top>";
      expect_copy(top);
      for (int at : {length - 1, length - 2, length - 40, length / 2, 31, 1, 0})
        top->children = g_list_insert(top->children, nullptr, at);
      DendrelNode *copy = dendrel_copy_tree(top);
      check_tree(copy);
      char *xml = dendrel_write_string(
          copy, static_cast<DendrelWriteFlags>(DENDREL_WRITE_COMPACT | DENDREL_WRITE_SELF_CLOSE), 0,
          nullptr, nullptr);
      EXPECT_STREQ(xml, expected.c_str());
      g_free(xml);
      dendrel_free_tree(copy);
      dendrel_free_tree(top);
    }
  }
}

// A list made by inserts before random siblings, in memory in no order of
// its own, copies in list order.
TEST(CopyTree, ListBuiltByInsertsInAnyOrder) {
  for (bool far : {false, true}) {
    SCOPED_TRACE(far ? "far apart in memory" : "near in memory");
    DendrelNode *top = named("top");
    Spread spread(far);
    std::vector<DendrelNode *> made{spread.child_of(top, "n0")};
    std::mt19937 random(11);
    for (int i = 1; i < 300; ++i) {
      DendrelNode *node = named(("n" + std::to_string(i)).c_str());
      if (i % 7 == 0) spread.child_of(node, "under");
      dendrel_insert_before(made[std::uniform_int_distribution<size_t>(0, made.size() - 1)(random)],
                            node);
      made.push_back(node);
    }
    expect_copy(top);
    dendrel_free_tree(top);
  }
}

// A chain a million deep is copied without recursion; one whose first
// nodes lie far apart in memory, from both ends of each list, takes one
// waiting list at a time.
TEST(CopyTree, AMillionDeepChain) {
  for (bool far : {false, true}) {
    SCOPED_TRACE(far ? "far apart in memory" : "in memory in order");
    const int size = std::getenv("DENDREL_QUICK") ? 100000 : 1000000;
    DendrelNode *chain = named("n");
    DendrelNode *bottom = chain;
    Spread spread(far);
    for (int i = 1; i < 20; ++i) bottom = spread.child_of(bottom, "n");
    for (int i = 20; i < size; ++i) bottom = child_of(bottom, "n");
    DendrelNode *copy = dendrel_copy_tree(chain);
    EXPECT_EQ(check_tree(copy), static_cast<size_t>(size));
    dendrel_free_tree(copy);
    dendrel_free_tree(chain);
  }
}

}  // namespace
