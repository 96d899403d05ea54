// Node records, links and depths: creating, appending, moving, unlinking and
// the string setters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dendrel.h"
#include "support/building.h"
#include "support/shape.h"

// The builder's fast path is internal to the library (this program links
// its internal build) and is held here against dendrel_add_child.
#include "tree/node_record.h"
#include "tree/tree_internal.h"

namespace {

// top(A(A1(A11(A111))) B(B1)): deep enough for moves within one branch and
// across branches.
struct SampleTree {
  // Members are initialised in declaration order, so each parent must stay declared above the
  // nodes built beneath it, and A above B to give the sibling order in kSampleShape.
  DendrelNode *top = named("top");
  DendrelNode *a = child_of(top, "A");
  DendrelNode *a1 = child_of(a, "A1");
  DendrelNode *a11 = child_of(a1, "A11");
  DendrelNode *a111 = child_of(a11, "A111");
  DendrelNode *b = child_of(top, "B");
  DendrelNode *b1 = child_of(b, "B1");

  // Only the top is freed, so a test must leave all seven nodes beneath it: one that was unlinked
  // would leak.
  ~SampleTree() { dendrel_free_tree(top); }
  // Names in the case tables must match exactly: an unknown one gives null, which
  // dendrel_add_child ignores, and a case expecting no change would then pass without testing
  // anything.
  DendrelNode *by_name(const std::string &name) const {
    for (DendrelNode *node : {top, a, a1, a11, a111, b, b1})
      if (name == node->name) return node;
    return nullptr;
  }
};

// Each node is written as name:depth, followed by its children in order, in parentheses and
// separated by spaces.
const char *const kSampleShape = "top:0(A:1(A1:2(A11:3(A111:4))) B:1(B1:2))";

TEST(Node, NewNodeHasEveryFieldEmpty) {
  DendrelNode *node = dendrel_create_node();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->parent, nullptr);
  EXPECT_EQ(node->name, nullptr);
  EXPECT_EQ(node->text, nullptr);
  EXPECT_EQ(node->attributes, nullptr);
  EXPECT_EQ(node->children, nullptr);
  EXPECT_EQ(node->namespace_uri, nullptr);
  EXPECT_EQ(node->depth, 0);
  dendrel_free_tree(node);
}

TEST(Node, AddChildLinksBothWays) {
  DendrelNode *parent = named("p");
  DendrelNode *child = named("c");
  dendrel_add_child(parent, child);
  EXPECT_EQ(g_list_length(parent->children), 1u);
  EXPECT_EQ(parent->children->data, child);
  EXPECT_EQ(child->parent, parent);
  EXPECT_EQ(child->depth, 1);
  EXPECT_EQ(parent->depth, 0);
  EXPECT_EQ(parent->parent, nullptr);
  dendrel_free_tree(parent);
}

TEST(Node, ChildrenKeepAppendOrderAndReAddingMovesToTheEnd) {
  DendrelNode *top = named("top");
  DendrelNode *a = child_of(top, "a");
  child_of(top, "b");
  child_of(top, "c");
  EXPECT_EQ(shape(top), "top:0(a:1 b:1 c:1)");
  dendrel_add_child(top, a);
  EXPECT_EQ(shape(top), "top:0(b:1 c:1 a:1)");
  // The length shows that the old link was removed: the list holds three elements, not four.
  EXPECT_EQ(g_list_length(top->children), 3u);
  dendrel_free_tree(top);
}

// The moved node goes from depth 3 to 1, so its whole subtree must shift by two: m2 goes from 5 to
// 3. The siblings "before" and "after" close up around the gap.
TEST(Node, MovingASubtreeRecomputesItsDepthsAndKeepsTheOldSiblingsOrder) {
  DendrelNode *old_top = named("old");
  DendrelNode *x = child_of(old_top, "x");
  DendrelNode *y = child_of(x, "y");
  child_of(y, "before");
  DendrelNode *moved = child_of(y, "moved");  // depth 3
  child_of(y, "after");
  child_of(child_of(moved, "m1"), "m2");

  DendrelNode *new_top = named("new");
  dendrel_add_child(new_top, moved);

  EXPECT_EQ(shape(new_top), "new:0(moved:1(m1:2(m2:3)))");
  EXPECT_EQ(shape(old_top), "old:0(x:1(y:2(before:3 after:3)))");
  dendrel_free_tree(old_top);
  dendrel_free_tree(new_top);
}

// Depths restart at the unlinked node: it goes from 2 to 0 and "below" from 3 to 1. From then on
// there are two separate trees, so each top is freed by itself.
TEST(Node, UnlinkMakesTheNodeATopWithItsSubtree) {
  DendrelNode *top = named("top");
  DendrelNode *middle = child_of(top, "middle");
  DendrelNode *node = child_of(middle, "node");  // depth 2
  DendrelNode *below = child_of(node, "below");
  child_of(middle, "sibling");

  dendrel_unlink_node(node);

  EXPECT_EQ(node->parent, nullptr);
  EXPECT_EQ(below->parent, node);
  EXPECT_EQ(shape(node), "node:0(below:1)");
  EXPECT_EQ(shape(top), "top:0(middle:1(sibling:2))");
  dendrel_free_tree(top);
  dendrel_free_tree(node);
}

TEST(Node, CallsWithNothingToDoChangeNothing) {
  SampleTree tree;
  dendrel_unlink_node(nullptr);
  dendrel_unlink_node(tree.top);        // no parent
  // A null parent is not a way to unlink: a child that already has a parent keeps it.
  dendrel_add_child(nullptr, tree.a1);  // stays beneath A
  dendrel_add_child(tree.b, nullptr);
  dendrel_add_child(nullptr, nullptr);
  dendrel_set_name(nullptr, "x");
  dendrel_set_text(nullptr, "x");
  dendrel_set_namespace(nullptr, "x");
  EXPECT_EQ(shape(tree.top), kSampleShape);
}

// The child is the parent itself or one of its ancestors: a cycle would
// follow, so the call is left undone, as for a null argument.
TEST(Node, AddingANodeBeneathItselfOrItsDescendantDoesNothing) {
  // In the row with parent A111 and child A1, the walk up from A111 passes A11 and reaches A1, so
  // linking would close a loop. All rows therefore expect the unchanged sample shape.
  struct Case {
    const char *parent, *child, *what;
  } cases[] = {
      {"A1", "A1", "itself, with children"},
      {"B1", "B1", "itself, a leaf"},
      {"A11", "A1", "its child"},
      {"A111", "A1", "its grandchild"},
      {"A111", "top", "a descendant of the top"},
      {"top", "top", "the top itself"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SampleTree tree;
    dendrel_add_child(tree.by_name(c.parent), tree.by_name(c.child));
    EXPECT_EQ(shape(tree.top), kSampleShape);
  }
}

// Moves within one tree that the ancestor check must let through, in
// particular a node with children that is shallower than its new parent
// without being its ancestor.
TEST(Node, MovesWithinOneTreeThatAreNoCycleAreMade) {
  // The third row moves B, at depth 1, beneath A111, at depth 4. B is shallower but no ancestor,
  // so the move is made and gives B depth 5 and B1 depth 6. A check that compared depths alone
  // would refuse it.
  struct Case {
    const char *parent, *child, *expected;
  } cases[] = {
      {"B", "A11", "top:0(A:1(A1:2) B:1(B1:2 A11:2(A111:3)))"},
      {"top", "A111", "top:0(A:1(A1:2(A11:3)) B:1(B1:2) A111:1)"},
      {"A111", "B", "top:0(A:1(A1:2(A11:3(A111:4(B:5(B1:6))))))"},
      {"B1", "A1", "top:0(A:1 B:1(B1:2(A1:3(A11:4(A111:5)))))"},
      {"A11", "B1", "top:0(A:1(A1:2(A11:3(A111:4 B1:4))) B:1)"},
      {"top", "A", "top:0(B:1(B1:2) A:1(A1:2(A11:3(A111:4))))"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.child) + " beneath " + c.parent);
    SampleTree tree;
    dendrel_add_child(tree.by_name(c.parent), tree.by_name(c.child));
    EXPECT_EQ(shape(tree.top), c.expected);
  }
}

// Pairs a setter with the field it writes, through a pointer to member, so that the tests below
// run the same checks on all three strings.
struct Setter {
  const char *label;
  void (*set)(DendrelNode *, const char *);
  char *DendrelNode::*field;
};

const Setter kSetters[] = {
    {"name", dendrel_set_name, &DendrelNode::name},
    {"text", dendrel_set_text, &DendrelNode::text},
    {"namespace", dendrel_set_namespace, &DendrelNode::namespace_uri},
};

TEST(Node, SettersStoreCopiesAndLeaveTheOtherFieldsAlone) {
  for (const Setter &setter : kSetters) {
    SCOPED_TRACE(setter.label);
    DendrelNode *top = dendrel_create_node();
    DendrelNode *node = dendrel_create_node();
    DendrelNode *other = dendrel_create_node();
    dendrel_add_child(top, node);
    dendrel_add_attribute(node, "k", "v");
    // Written directly so that no setter other than the one under test is involved. The strings
    // come from g_strdup because the node owns them: the setter and dendrel_free_tree release
    // them.
    for (const Setter &each : kSetters) (node->*each.field) = g_strdup("before");

    // A writable array, since it is overwritten below: a setter that kept the pointer would then
    // read "VALUE". The new text has the same length, so it fits.
    char buffer[] = "value";
    setter.set(node, buffer);
    setter.set(other, buffer);
    std::strcpy(buffer, "VALUE");
    EXPECT_STREQ(node->*setter.field, "value");
    EXPECT_STREQ(other->*setter.field, "value");
    // Two nodes set from the same buffer must own separate copies, as each is released with its
    // own tree.
    EXPECT_NE(node->*setter.field, other->*setter.field);
    for (const Setter &each : kSetters) {
      if (each.field != setter.field) {
        EXPECT_STREQ(node->*each.field, "before");
      }
    }
    EXPECT_EQ(node->parent, top);
    EXPECT_EQ(node->depth, 1);
    EXPECT_STREQ(dendrel_get_attribute_value(node, "k"), "v");

    // An empty string is stored as a string of its own; only null clears the field.
    setter.set(node, "");
    ASSERT_NE(node->*setter.field, nullptr);
    EXPECT_STREQ(node->*setter.field, "");
    setter.set(node, nullptr);
    EXPECT_EQ(node->*setter.field, nullptr);
    setter.set(node, nullptr);  // clearing an empty field
    EXPECT_EQ(node->*setter.field, nullptr);

    dendrel_free_tree(top);
    dendrel_free_tree(other);
  }
}

// The argument is released by the very call that copies it.
TEST(Node, SettersAcceptTheFieldsOwnString) {
  struct Case {
    const char *what;
    // Offset into "catalog-entry", which has 13 characters: 8 skips "catalog-" and leaves "entry",
    // and 13 lands on the terminating NUL, giving an empty string.
    std::size_t offset;
    const char *expected;
  } cases[] = {
      {"the whole string", 0, "catalog-entry"},
      {"a pointer into it", 8, "entry"},
      {"its terminating NUL", 13, ""},
  };
  for (const Setter &setter : kSetters) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(setter.label) + ", " + c.what);
      DendrelNode *node = dendrel_create_node();
      setter.set(node, "catalog-entry");
      // The argument points into the string being replaced, so the setter has to make its copy
      // before it releases the old one.
      setter.set(node, (node->*setter.field) + c.offset);
      EXPECT_STREQ(node->*setter.field, c.expected);
      dendrel_free_tree(node);
    }
  }
}

// Follows the first child all the way down, checking that depths count up by
// one; returns the bottom node.
DendrelNode *check_chain(DendrelNode *top, int expected_length) {
  DendrelNode *node = top;
  // Counts nodes, not links, with the top included: a lone node is a chain of length 1.
  int length = 1;
  while (node->children) {
    auto *child = static_cast<DendrelNode *>(node->children->data);
    // A second child also breaks the chain, so one look at the first child per level is enough to
    // cover the whole tree.
    if (child->parent != node || child->depth != node->depth + 1 || node->children->next) {
      ADD_FAILURE() << "chain broken at depth " << node->depth;
      // Stops at the broken node, so a caller that compares the result with the expected bottom
      // normally reports a second failure.
      return child;
    }
    node = child;
    ++length;
  }
  EXPECT_EQ(length, expected_length);
  return node;
}

// Links, moves and release of a tree far deeper than any call stack.
TEST(Node, MillionDeepChainIsBuiltMovedAndSplit) {
  constexpr int kLength = 1000000;
  DendrelNode *top = dendrel_create_node();
  DendrelNode *bottom = top;
  DendrelNode *middle = nullptr;
  // The top is node 0, so the last node has depth 999999, and middle is the node at depth 500000.
  for (int i = 1; i < kLength; ++i) {
    DendrelNode *node = dendrel_create_node();
    dendrel_add_child(bottom, node);
    bottom = node;
    if (i == kLength / 2) middle = node;
  }
  EXPECT_EQ(bottom->depth, kLength - 1);

  dendrel_add_child(bottom, top);  // would close a cycle
  // The refused call must leave both ends as they were: the top without a parent and the bottom
  // without children.
  EXPECT_EQ(top->parent, nullptr);
  EXPECT_EQ(bottom->children, nullptr);

  DendrelNode *new_top = dendrel_create_node();
  // One link at the top shifts the depth of all million nodes by one, which recursion per level
  // could not do within an ordinary stack.
  dendrel_add_child(new_top, top);
  EXPECT_EQ(top->depth, 1);
  EXPECT_EQ(check_chain(new_top, kLength + 1), bottom);
  EXPECT_EQ(bottom->depth, kLength);

  // Taken before the unlink, which sets the parent of middle to null.
  DendrelNode *above_middle = middle->parent;
  dendrel_unlink_node(middle);
  EXPECT_EQ(above_middle->children, nullptr);
  // The upper part is new_top plus the old nodes 0 to 499999, so 500001 nodes. The lower part is
  // nodes 500000 to 999999, so 500000 nodes, and its bottom has depth 499999.
  EXPECT_EQ(check_chain(new_top, kLength / 2 + 1), above_middle);
  EXPECT_EQ(check_chain(middle, kLength - kLength / 2), bottom);
  EXPECT_EQ(bottom->depth, kLength - kLength / 2 - 1);

  // The unlink left two trees, each of which needs its own release.
  dendrel_free_tree(new_top);
  dendrel_free_tree(middle);
}

// One way of appending a child: the public function or the builder's path.
class Appender {
 public:
  explicit Appender(bool fast) : fast_(fast) {}
  void operator()(DendrelNode *parent, DendrelNode *child) {
    if (fast_)
      dendrel::tree::append_new_child(parent, child);
    else
      dendrel_add_child(parent, child);
  }

 private:
  bool fast_;
};

// Each scenario returns the shapes of the trees it leaves, after freeing them.
using Scenario = std::function<std::string(Appender &)>;

// Shapes are joined in list order, each closed by a semicolon. The nodes passed must be tops of
// separate trees, since each is freed here: one lying beneath another would be freed twice.
std::string shapes_and_free(std::initializer_list<DendrelNode *> tops) {
  std::string out;
  for (DendrelNode *top : tops) {
    out += shape(top) + ";";
    dendrel_free_tree(top);
  }
  return out;
}

// Each scenario builds its trees afresh for either path and the two strings are compared, so
// dendrel_add_child itself sets the expected result. A change to its behaviour must be matched by
// append_new_child.
TEST(Node, BuilderAppendLeavesTheSameRecordsAsAddChild) {
  const std::pair<const char *, Scenario> scenarios[] = {
      {"fresh nodes in document order",
       [](Appender &append) {
         DendrelNode *top = named("top");
         DendrelNode *a = named("a");
         append(top, a);
         append(a, named("a1"));
         append(a, named("a2"));
         append(top, named("b"));
         return shapes_and_free({top});
       }},
      {"null parent or child",
       [](Appender &append) {
         DendrelNode *top = named("top");
         DendrelNode *loose = named("loose");
         // Neither call may link anything, so "loose" remains a top of its own and is listed for
         // release beside "top".
         append(nullptr, loose);
         append(top, nullptr);
         return shapes_and_free({top, loose});
       }},
      {"children added before through the public path",
       [](Appender &append) {
         DendrelNode *top = named("top");
         child_of(top, "a");
         child_of(top, "b");
         // The children a and b were linked by the other path, so the append has to find the end
         // of an existing list and go on from there: a, b, c, d.
         append(top, named("c"));
         append(top, named("d"));
         return shapes_and_free({top});
       }},
      {"child that already has a parent",
       [](Appender &append) {
         DendrelNode *top = named("top");
         DendrelNode *a = child_of(top, "a");
         DendrelNode *b = child_of(top, "b");
         DendrelNode *moved = child_of(a, "moved");
         child_of(a, "stays");
         // The node must leave its old parent as well as join the new one: a keeps only "stays",
         // and b gains "moved".
         append(b, moved);
         return shapes_and_free({top});
       }},
      {"child with a subtree",
       [](Appender &append) {
         DendrelNode *top = named("top");
         DendrelNode *a = child_of(top, "a");
         DendrelNode *subtree = named("s");
         child_of(child_of(subtree, "s1"), "s2");
         // The subtree arrives with depths 0, 1 and 2 and has to end with 2, 3 and 4 beneath a, so
         // setting the depth of the appended node alone is not enough.
         append(a, subtree);
         return shapes_and_free({top});
       }},
      {"child that is the parent",
       [](Appender &append) {
         DendrelNode *alone = named("alone");
         // Must change nothing, as a node linked beneath itself would make the walk in
         // shapes_and_free endless.
         append(alone, alone);
         return shapes_and_free({alone});
       }},
  };
  for (const auto &[what, scenario] : scenarios) {
    SCOPED_TRACE(what);
    Appender public_path(false), fast_path(true);
    EXPECT_EQ(scenario(fast_path), scenario(public_path));
  }
}

}  // namespace
