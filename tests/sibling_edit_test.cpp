// Edits at a position among siblings and sibling navigation, on built and
// on parsed trees. Every tree a case leaves is held against the structural
// check of the fuzz harness, which covers the node records' own links as
// well as the lists.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../fuzz/harness.h"
#include "dendrel.h"
#include "support/building.h"
#include "support/shape.h"

namespace {

using dendrel_fuzz::check_tree;

// top(A(A1(A11) A2 A3) B(B1)), plus a loose node N.
class Sample {
 public:
  Sample() {
    top = named("top");
    DendrelNode *a = child_of(top, "A");
    child_of(child_of(a, "A1"), "A11");
    child_of(a, "A2");
    child_of(a, "A3");
    child_of(child_of(top, "B"), "B1");
    loose = named("N");
  }
  Sample(const Sample &) = delete;
  Sample &operator=(const Sample &) = delete;
  ~Sample() {
    if (!loose->parent) dendrel_free_tree(loose);
    dendrel_free_tree(top);
  }

  // A node by name, "N" for the loose one, "-" for null.
  DendrelNode *at(const char *name) const {
    if (!std::strcmp(name, "-")) return nullptr;
    if (!std::strcmp(name, "N")) return loose;
    return dendrel_find_tag(top, name);
  }

  // The forest after checking every tree of it.
  std::string after() const {
    check_tree(top);
    std::string out = shape(top, Depths::left_out);
    if (!loose->parent) {
      check_tree(loose);
      out += " + " + shape(loose, Depths::left_out);
    }
    return out;
  }

  DendrelNode *top, *loose;
};

constexpr const char *kUnchanged = "top(A(A1(A11) A2 A3) B(B1)) + N";

struct EditCase {
  const char *what;
  const char *first, *second;  // the two arguments, by name
  const char *expected;
};

void run_cases(const std::vector<EditCase> &cases,
               void (*edit)(DendrelNode *, DendrelNode *)) {
  for (const EditCase &c : cases) {
    SCOPED_TRACE(c.what);
    Sample sample;
    edit(sample.at(c.first), sample.at(c.second));
    EXPECT_EQ(sample.after(), c.expected);
  }
}

TEST(SiblingEdit, InsertBefore) {
  run_cases(
      {
          {"before the first child", "A1", "B1", "top(A(B1 A1(A11) A2 A3) B) + N"},
          {"a subtree, one level deeper", "A2", "B", "top(A(A1(A11) B(B1) A2 A3)) + N"},
          {"a loose node", "A2", "N", "top(A(A1(A11) N A2 A3) B(B1))"},
          {"backwards within one parent", "A1", "A3", "top(A(A3 A1(A11) A2) B(B1)) + N"},
          {"forwards within one parent", "A3", "A1", "top(A(A2 A1(A11) A3) B(B1)) + N"},
          {"already just before", "A2", "A1", kUnchanged},
          {"a child of the sibling", "A1", "A11", "top(A(A11 A1 A2 A3) B(B1)) + N"},
          {"up a level", "B", "A11", "top(A(A1 A2 A3) A11 B(B1)) + N"},
          {"null sibling", "-", "N", kUnchanged},
          {"null node", "A2", "-", kUnchanged},
          {"sibling without a parent", "top", "N", kUnchanged},
          {"sibling is loose", "N", "A2", kUnchanged},
          {"node is the sibling", "A2", "A2", kUnchanged},
          {"node is the sibling's parent", "A2", "A", kUnchanged},
          {"node is an ancestor", "A11", "top", kUnchanged},
          {"node is the grandparent", "A11", "A", kUnchanged},
      },
      dendrel_insert_before);
}

TEST(SiblingEdit, InsertAfter) {
  run_cases(
      {
          {"after the last child", "A3", "B1", "top(A(A1(A11) A2 A3 B1) B) + N"},
          {"a subtree, one level deeper", "A1", "B", "top(A(A1(A11) B(B1) A2 A3)) + N"},
          {"a loose node", "A3", "N", "top(A(A1(A11) A2 A3 N) B(B1))"},
          {"backwards within one parent", "A1", "A3", "top(A(A1(A11) A3 A2) B(B1)) + N"},
          {"forwards within one parent", "A3", "A1", "top(A(A2 A3 A1(A11)) B(B1)) + N"},
          {"already just after", "A1", "A2", kUnchanged},
          {"the sibling's own next moves on", "A2", "A3", kUnchanged},
          {"a child of the sibling", "A1", "A11", "top(A(A1 A11 A2 A3) B(B1)) + N"},
          {"null sibling", "-", "N", kUnchanged},
          {"null node", "A2", "-", kUnchanged},
          {"sibling without a parent", "top", "N", kUnchanged},
          {"node is the sibling", "A3", "A3", kUnchanged},
          {"node is the sibling's parent", "A3", "A", kUnchanged},
          {"node is an ancestor", "B1", "top", kUnchanged},
      },
      dendrel_insert_after);
}

TEST(SiblingEdit, PrependChild) {
  run_cases(
      {
          {"a present child to the front", "A", "A3", "top(A(A3 A1(A11) A2) B(B1)) + N"},
          {"the first child stays", "A", "A1", kUnchanged},
          {"a loose node", "A", "N", "top(A(N A1(A11) A2 A3) B(B1))"},
          {"to a node without children", "A2", "N", "top(A(A1(A11) A2(N) A3) B(B1))"},
          {"a subtree beneath another", "B", "A", "top(B(A(A1(A11) A2 A3) B1)) + N"},
          {"a grandchild up", "top", "A11", "top(A11 A(A1 A2 A3) B(B1)) + N"},
          {"a parent beneath a loose node", "N", "B", "top(A(A1(A11) A2 A3)) + N(B(B1))"},
          {"null parent", "-", "N", kUnchanged},
          {"null child", "A", "-", kUnchanged},
          {"child is the parent", "A", "A", kUnchanged},
          {"child is the parent's parent", "A1", "A", kUnchanged},
          {"child is an ancestor", "A11", "top", kUnchanged},
      },
      dendrel_prepend_child);
}

TEST(SiblingEdit, Siblings) {
  Sample sample;
  const struct {
    const char *node, *next, *previous;
  } cases[] = {
      {"top", "-", "-"}, {"A", "B", "-"},   {"B", "-", "A"},   {"A1", "A2", "-"},
      {"A2", "A3", "A1"}, {"A3", "-", "A2"}, {"A11", "-", "-"}, {"N", "-", "-"},
      {"-", "-", "-"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.node);
    EXPECT_EQ(dendrel_next_sibling(sample.at(c.node)), sample.at(c.next));
    EXPECT_EQ(dendrel_previous_sibling(sample.at(c.node)), sample.at(c.previous));
  }
  // Unlinked, a node has no siblings any more, and its former ones close up.
  DendrelNode *a2 = sample.at("A2");
  dendrel_unlink_node(a2);
  EXPECT_EQ(dendrel_next_sibling(a2), nullptr);
  EXPECT_EQ(dendrel_previous_sibling(a2), nullptr);
  EXPECT_EQ(dendrel_next_sibling(sample.at("A1")), sample.at("A3"));
  EXPECT_EQ(dendrel_previous_sibling(sample.at("A3")), sample.at("A1"));
  dendrel_free_tree(a2);
}

// Edits on a parsed tree, then appends: the builder's records must leave the
// last child and each node's list element exact for what follows.
TEST(SiblingEdit, EditsOnParsedTreesThenAppends) {
  const struct {
    const char *what;
    std::function<void(DendrelNode *root)> edit;
    const char *expected;
  } cases[] = {
      {"appends after the parsed children",
       [](DendrelNode *r) {
         child_of(r, "x");
         child_of(dendrel_find_tag(r, "b"), "y");
       },
       "r(a b(b1 y) c x)"},
      {"last child removed, then appended",
       [](DendrelNode *r) {
         dendrel_remove_node(dendrel_find_tag(r, "c"));
         child_of(r, "x");
       },
       "r(a b(b1) x)"},
      {"last child moved in front, then appended",
       [](DendrelNode *r) {
         dendrel_insert_before(dendrel_find_tag(r, "a"), dendrel_find_tag(r, "c"));
         child_of(r, "x");
       },
       "r(c a b(b1) x)"},
      {"every child moved out, then appended",
       [](DendrelNode *r) {
         DendrelNode *b1 = dendrel_find_tag(r, "b1");
         dendrel_insert_after(dendrel_find_tag(r, "c"), b1);
         DendrelNode *b = dendrel_find_tag(r, "b");
         child_of(b, "y");
         dendrel_prepend_child(b, named("z"));
       },
       "r(a b(z y) c b1)"},
      {"a copy of a parsed subtree appended",
       [](DendrelNode *r) { dendrel_add_child(r, dendrel_copy_tree(dendrel_find_tag(r, "b"))); },
       "r(a b(b1) c b(b1))"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (auto parse : {dendrel_parse_string, dendrel_parse_string_no_ns}) {
      DendrelNode *root = parse("<r><a/><b><b1/></b><c/></r>");
      ASSERT_TRUE(root);
      check_tree(root);
      c.edit(root);
      check_tree(root);
      EXPECT_EQ(shape(root, Depths::left_out), c.expected);
      dendrel_free_tree(root);
    }
  }
}

// A wide fan is built and edited at the cost of what each step touches (a
// quadratic path would run for minutes here, far past the suite's limit),
// and then copied.
TEST(SiblingEdit, WideFanAtTheCostOfEachStep) {
  const int wide = std::getenv("DENDREL_QUICK") ? 10000 : 100000;
  DendrelNode *root = named("root"), *other = named("other");
  std::vector<DendrelNode *> children;
  for (int i = 0; i < wide; ++i) children.push_back(child_of(root, "c"));
  // Every other child goes in front of the one before it, then every third
  // is removed and the rest move to the other parent, each at its front.
  for (int i = 1; i < wide; i += 2) dendrel_insert_before(children[i - 1], children[i]);
  EXPECT_EQ(root->children->data, children[1]);
  for (int i = 0; i < wide; i += 3) dendrel_remove_node(children[i]);
  size_t kept = check_tree(root) - 1;
  for (DendrelNode *node = static_cast<DendrelNode *>(root->children->data); node;) {
    DendrelNode *next = dendrel_next_sibling(node);
    dendrel_prepend_child(other, node);
    node = next;
  }
  EXPECT_EQ(root->children, nullptr);
  EXPECT_EQ(check_tree(other) - 1, kept);
  DendrelNode *copy = dendrel_copy_tree(other);
  EXPECT_EQ(check_tree(copy) - 1, kept);
  dendrel_free_tree(copy);
  dendrel_free_tree(other);
  dendrel_free_tree(root);
}

}  // namespace
