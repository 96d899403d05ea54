// The pre-order cursor that every walk of the library takes: the order of its
// enters and leaves, its limits at the top, the edits it sees, null
// elements, and the walk that takes a tree apart. This program links the
// library's internal build.
#include <gtest/gtest.h>

#include <string>

#include "dendrel.h"
#include "support/owners.h"
#include "tree/cursor.h"

namespace {

using dendrel::tree::ConstCursor;
using dendrel::tree::Cursor;

DendrelNode *child_named(DendrelNode *parent, const char *name) {
  DendrelNode *node = dendrel_create_node();
  dendrel_set_name(node, name);
  dendrel_add_child(parent, node);
  return node;
}

const char *name_of(const DendrelNode *node) { return node ? node->name : "null"; }

// "+a" for an enter, "-a" for a leave, each with the level it was met at
// and a check that parent() and link() agree with the tree.
std::string events(const DendrelNode *top) {
  std::string out;
  for (ConstCursor walk(top); !walk.done(); walk.next()) {
    const DendrelNode *node = walk.node();
    if (walk.level() == 0) {
      EXPECT_EQ(node, top);
      EXPECT_EQ(walk.link(), nullptr);
      EXPECT_EQ(walk.parent(), nullptr);
    } else {
      EXPECT_EQ(walk.link()->data, node);
      if (node) {
        EXPECT_EQ(walk.parent(), node->parent);
        EXPECT_EQ(walk.level(), node->depth - top->depth);
      }
    }
    out += (out.empty() ? "" : " ") + std::string(walk.entering() ? "+" : "-") + name_of(node);
  }
  return out;
}

// The entered nodes alone, through next_entered().
std::string pre_order(const DendrelNode *top) {
  std::string out;
  ConstCursor walk(top);
  do out += (out.empty() ? "" : " ") + std::string(name_of(walk.node()));
  while (walk.next_entered());
  EXPECT_TRUE(walk.done());
  return out;
}

TEST(Cursor, EntersAndLeavesEveryNodeOfTheSubtreeOnly) {
  struct Case {
    const char *document;
    const char *start;  // the name of the walk's top
    const char *events;
    const char *pre_order;
  };
  const Case cases[] = {
      {"<a/>", "a", "+a -a", "a"},
      {"<a><b><c><d/></c></b></a>", "a", "+a +b +c +d -d -c -b -a", "a b c d"},
      {"<a><b/><c/><d/></a>", "a", "+a +b -b +c -c +d -d -a", "a b c d"},
      {"<a><b><c/><d/></b><e><f><g/></f></e><h/></a>", "a",
       "+a +b +c -c +d -d -b +e +f +g -g -f -e +h -h -a", "a b c d e f g h"},
      // A top inside a tree: nothing above it, nothing beside it.
      {"<r><x/><a><b/><c><d/></c></a><y/></r>", "a", "+a +b -b +c +d -d -c -a", "a b c d"},
      {"<r><x/><a><b/><c><d/></c></a><y/></r>", "d", "+d -d", "d"},
      {"<r><x/><a><b/><c><d/></c></a><y/></r>", "c", "+c +d -d -c", "c d"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.document) + " from " + c.start);
    Tree root(dendrel_parse_string_no_ns(c.document));
    ASSERT_TRUE(root);
    DendrelNode *top = dendrel_find_tag(root.get(), c.start);
    ASSERT_TRUE(top);
    EXPECT_EQ(events(top), c.events);
    EXPECT_EQ(pre_order(top), c.pre_order);
  }
}

// The events of a recursive walk: the yardstick for trees deeper than the
// levels the cursor notes in itself.
void recursive_events(const DendrelNode *node, std::string &out) {
  out += (out.empty() ? "+" : " +") + std::string(node->name);
  for (const GList *link = node->children; link; link = link->next)
    recursive_events(static_cast<const DendrelNode *>(link->data), out);
  out += " -" + std::string(node->name);
}

// Every level has a leaf before and after the way down, so that each climb
// goes on across at every depth, above and below the levels kept in the
// cursor itself.
TEST(Cursor, DeepTreesWalkAsRecursively) {
  DendrelNode *root = dendrel_create_node();
  dendrel_set_name(root, "r");
  DendrelNode *bottom = root;
  for (int level = 1; level <= 100; ++level) {
    std::string n = std::to_string(level);
    child_named(bottom, ("a" + n).c_str());
    DendrelNode *down = child_named(bottom, ("n" + n).c_str());
    child_named(bottom, ("b" + n).c_str());
    bottom = down;
  }
  Tree tree(root);
  std::string want;
  recursive_events(root, want);
  EXPECT_EQ(events(root), want);
  // From a top deep inside, too.
  DendrelNode *inner = dendrel_find_tag(root, "n40");
  ASSERT_TRUE(inner);
  want.clear();
  recursive_events(inner, want);
  EXPECT_EQ(events(inner), want);
}

TEST(Cursor, SkipChildrenLeavesTheSubtreeOut) {
  Tree root(dendrel_parse_string_no_ns("<a><b><c/></b><d><e/></d></a>"));
  std::string out;
  for (Cursor walk(root.get()); !walk.done(); walk.next()) {
    out += std::string(walk.entering() ? "+" : "-") + walk.node()->name;
    if (walk.entering() && g_str_equal(walk.node()->name, "b")) walk.skip_children();
  }
  EXPECT_EQ(out, "+a+b-b+d+e-e-d-a");
}

// Children added to the node just entered are walked, and so are siblings
// added after a node before the cursor leaves it: the lists are read as
// late as a recursive walk reads them.
TEST(Cursor, SeesWhatIsAddedAheadOfIt) {
  Tree root(dendrel_parse_string_no_ns("<a><b/><c/></a>"));
  std::string out;
  for (Cursor walk(root.get()); !walk.done(); walk.next()) {
    DendrelNode *node = walk.node();
    out += std::string(walk.entering() ? "+" : "-") + node->name;
    if (walk.entering() && g_str_equal(node->name, "b")) {
      child_named(node, "b1");
      child_named(root.get(), "z");  // after c, the last child until now
    }
    if (walk.leaving() && g_str_equal(node->name, "b1")) child_named(node->parent, "b2");
  }
  EXPECT_EQ(out, "+a+b+b1-b1+b2-b2-b+c-c+z-z-a");
}

// A null element among a node's children (a tree spoiled through the public
// fields) is met as a leaf: the walk knows its parent and goes on past it.
TEST(Cursor, NullElementIsALeafOfItsOwn) {
  Tree root(dendrel_parse_string_no_ns("<a><b/></a>"));
  DendrelNode *b = static_cast<DendrelNode *>(root->children->data);
  GList *null_child = g_list_alloc();  // b's only child
  b->children = null_child;
  std::string out;
  for (ConstCursor walk(root.get()); !walk.done(); walk.next()) {
    out += std::string(walk.entering() ? "+" : "-") + name_of(walk.node());
    if (!walk.node()) {
      EXPECT_EQ(walk.parent(), b);
    }
  }
  EXPECT_EQ(out, "+a+b+null-null-b-a");
  EXPECT_EQ(pre_order(root.get()), "a b null");
  b->children = nullptr;
  g_list_free(null_child);
}

// The walk of the release: each node's record and element are freed as
// soon as the cursor no longer reads them, a parent as its last child takes
// its place. Under ASan or valgrind a read of anything freed too early
// fails; here the nodes must still come in pre-order, each left once.
TEST(Cursor, TakingTheParentsPlaceWalksATreeApart) {
  const char *const documents[] = {
      "<a/>",
      "<a><b/></a>",
      "<a><b><c><d/></c></b></a>",
      "<a><b/><c/><d/></a>",
      "<a><b><c/><d><e/></d></b><f><g><h/></g><i/></f></a>",
      "<a><b><c><d/><e/></c></b><f/></a>",
  };
  for (const char *document : documents) {
    SCOPED_TRACE(document);
    DendrelNode *root = dendrel_parse_string_no_ns(document);
    ASSERT_TRUE(root);
    std::string want = pre_order(root);
    GList *all = dendrel_get_all_tags(root);
    std::string entered, left;
    Cursor walk(root);
    do {
      DendrelNode *node = walk.node();
      if (walk.entering()) {
        entered += (entered.empty() ? "" : " ") + std::string(node->name);
        g_free(node->name);  // the parts go on entering
        node->name = nullptr;
        DendrelNode *parent = walk.parent();
        GList *link = walk.link();
        if (walk.take_parent_place()) {
          left += "^";  // the parent's leave is not met
          g_free(parent);
          g_list_free_1(link);
        }
        walk.next();
        continue;
      }
      GList *link = walk.link();
      walk.next();
      left += "-";
      g_free(node);
      if (link) g_list_free_1(link);
    } while (!walk.done());
    EXPECT_EQ(entered, want);
    EXPECT_EQ(left.size(), g_list_length(all));  // every node left or replaced once
    g_list_free(all);
  }
}

}  // namespace
