#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dendrel.h"
#include "support/tree_fixture.h"

namespace {

using Walk = void (*)(DendrelNode *, GFunc, gpointer);

// Records the labels of the visited nodes and, once, runs an edit when the
// node labelled trigger is visited.
struct Visits {
  const TreeT *tree;
  std::string order;
  std::string trigger;
  std::function<void()> edit;

  static void record(gpointer node, gpointer self) {
    auto *visits = static_cast<Visits *>(self);
    std::string label = visits->tree->label(node);
    visits->order += (visits->order.empty() ? "" : " ") + label;
    if (visits->edit && label == visits->trigger) std::exchange(visits->edit, nullptr)();
  }
};

std::string walk_order(Walk walk, TreeT &tree, DendrelNode *start, const std::string &trigger = "",
                       std::function<void()> edit = nullptr) {
  Visits visits{&tree, "", trigger, std::move(edit)};
  walk(start, &Visits::record, &visits);
  return visits.order;
}

TEST(Walk, VisitsEachStartInItsOrder) {
  struct Case {
    const char *start, *pre_order, *sibling_runs;
  };
  const Case cases[] = {
      {"root", "root A A1 A11 A2 B B1", "root A B A1 A2 A11 B1"},
      {"A", "A A1 A11 A2", "A A1 A2 A11"},
      {"A11", "A11", "A11"},
      {"B", "B B1", "B B1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.start);
    TreeT t;
    EXPECT_EQ(walk_order(dendrel_iterate_depth, t, t.by_label(c.start)), c.pre_order);
    EXPECT_EQ(walk_order(dendrel_iterate_width, t, t.by_label(c.start)), c.sibling_runs);
  }
}

TEST(Walk, NullStartOrCallbackDoesNothing) {
  TreeT t;
  for (Walk walk : {Walk{dendrel_iterate_depth}, Walk{dendrel_iterate_width}}) {
    EXPECT_EQ(walk_order(walk, t, nullptr), "");
    walk(t.root, nullptr, &t);
  }
  GList *all = dendrel_get_all_tags(t.root);
  EXPECT_EQ(t.labels(all), "root A A1 A11 A2 B B1");
  g_list_free(all);
}

std::vector<gpointer> seen_user_data;

void note_user_data(gpointer, gpointer user_data) { seen_user_data.push_back(user_data); }

TEST(Walk, HandsTheSameUserDataToEveryCall) {
  TreeT t;
  int marker = 0;
  for (Walk walk : {Walk{dendrel_iterate_depth}, Walk{dendrel_iterate_width}}) {
    for (gpointer user_data : {static_cast<gpointer>(&marker), gpointer{nullptr}}) {
      seen_user_data.clear();
      walk(t.root, note_user_data, user_data);
      EXPECT_EQ(seen_user_data, std::vector<gpointer>(7, user_data));
    }
  }
}

// Each edit, made from the callback when the trigger node is visited, must
// show in the order exactly as far as the moments the walk reads the tree
// allow: a children list once its owner (or, for runs, its owner's run) is
// done, a next link once the work on its element is done.
TEST(WalkMutation, EditsFromTheCallbackShowAsTheirTimingAllows) {
  struct Case {
    const char *what, *start, *trigger;
    void (*edit)(TreeT &);
    const char *pre_order, *sibling_runs;
  };
  const Case cases[] = {
      {"child appended to the visited node", "root", "A2", [](TreeT &t) { t.add(t.a2, "X"); },
       "root A A1 A11 A2 X B B1", "root A B A1 A2 A11 X B1"},
      {"child appended to root during its run", "root", "A", [](TreeT &t) { t.add(t.root, "Y"); },
       "root A A1 A11 A2 B B1 Y", "root A B Y A1 A2 A11 B1"},
      {"child appended to the start from its own call", "root", "root",
       [](TreeT &t) { t.add(t.root, "Y"); }, "root A A1 A11 A2 B B1 Y", "root A B Y A1 A2 A11 B1"},
      {"child appended to a later sibling", "root", "A1", [](TreeT &t) { t.add(t.b, "X"); },
       "root A A1 A11 A2 B B1 X", "root A B A1 A2 A11 B1 X"},
      {"later sibling unlinked", "root", "A", [](TreeT &t) { t.unlink(t.b); }, "root A A1 A11 A2",
       "root A A1 A2 A11"},
      {"later sibling released", "root", "A", [](TreeT &t) { t.remove(t.b); }, "root A A1 A11 A2",
       "root A A1 A2 A11"},
      {"node with a child appended to root after its run", "root", "A11",
       [](TreeT &t) { t.add(t.add(t.root, "Z"), "Z1"); }, "root A A1 A11 A2 B B1 Z Z1",
       "root A B A1 A2 A11 B1 Z1"},
      {"child of the visited node released", "root", "A", [](TreeT &t) { t.remove(t.a1); },
       "root A A2 B B1", "root A B A2 B1"},
      {"subtree not yet reached released", "root", "A1", [](TreeT &t) { t.remove(t.b); },
       "root A A1 A11 A2", "root A B A1 A2 A11"},
      {"start node unlinked", "A", "A", [](TreeT &t) { t.unlink(t.a); }, "A A1 A11 A2",
       "A A1 A2 A11"},
      {"sibling appended beside the start node", "A", "A2", [](TreeT &t) { t.add(t.root, "W"); },
       "A A1 A11 A2", "A A1 A2 A11"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (Walk walk : {Walk{dendrel_iterate_depth}, Walk{dendrel_iterate_width}}) {
      TreeT t;
      std::string order =
          walk_order(walk, t, t.by_label(c.start), c.trigger, [&t, &c] { c.edit(t); });
      EXPECT_EQ(order, walk == dendrel_iterate_depth ? c.pre_order : c.sibling_runs);
    }
  }
}

// The two walks as defined recursively: the yardstick for the library's loops.
void recursive_depth(DendrelNode *node, GFunc func, gpointer user_data) {
  func(node, user_data);
  for (GList *link = node->children; link; link = link->next)
    recursive_depth(static_cast<DendrelNode *>(link->data), func, user_data);
}

void recursive_width_below(DendrelNode *node, GFunc func, gpointer user_data) {
  for (GList *link = node->children; link; link = link->next) func(link->data, user_data);
  for (GList *link = node->children; link; link = link->next)
    recursive_width_below(static_cast<DendrelNode *>(link->data), func, user_data);
}

void recursive_width(DendrelNode *node, GFunc func, gpointer user_data) {
  func(node, user_data);
  recursive_width_below(node, func, user_data);
}

void collect(DendrelNode *node, std::vector<DendrelNode *> &out) {
  out.push_back(node);
  for (GList *link = node->children; link; link = link->next)
    collect(static_cast<DendrelNode *>(link->data), out);
}

bool is_self_or_ancestor(const DendrelNode *node, const DendrelNode *of) {
  for (; of; of = of->parent)
    if (of == node) return true;
  return false;
}

// Builds the same tree and makes the same edits for a given seed, so that a
// library walk and a recursive one can be run side by side on twin trees.
class RandomEdits {
 public:
  explicit RandomEdits(unsigned seed) : random_(seed) {
    for (int i = 0; i < 30; ++i) tree_.add(pick(), "n" + std::to_string(i));
  }

  std::string run(Walk walk) {
    order_.clear();
    walk(tree_.root, &RandomEdits::visit, this);
    return order_;
  }

 private:
  static void visit(gpointer node, gpointer self) {
    auto *edits = static_cast<RandomEdits *>(self);
    edits->order_ += edits->tree_.label(node) + " ";
    if (edits->budget_ > 0 && edits->random_() % 3 == 0) {
      --edits->budget_;
      edits->edit(static_cast<DendrelNode *>(node));
    }
  }

  DendrelNode *pick() {
    std::vector<DendrelNode *> live;
    collect(tree_.root, live);
    return live[random_() % live.size()];
  }

  // The visited node or one of its ancestors: the lists the walk is inside.
  DendrelNode *pick_on_path(DendrelNode *visited) {
    std::vector<DendrelNode *> path;
    for (DendrelNode *up = visited; up; up = up->parent) path.push_back(up);
    return path[random_() % path.size()];
  }

  // Appends, moves or releases, most often right beside the walk's path, where
  // a walk that read a list or a next link too early would go astray; never
  // moves or releases the visited node or a node above it, which a callback
  // must leave alone.
  void edit(DendrelNode *visited) {
    DendrelNode *near = pick_on_path(visited);
    DendrelNode *target = pick();
    switch (random_() % 5) {
      case 0:
        tree_.add(near, "e" + std::to_string(budget_));
        return;
      case 1:
        tree_.add(target, "e" + std::to_string(budget_));
        return;
      case 2:
        if (!is_self_or_ancestor(target, visited)) dendrel_add_child(near, target);
        return;
      case 3:
        if (near->children) target = static_cast<DendrelNode *>(g_list_last(near->children)->data);
        [[fallthrough]];
      default:
        if (!is_self_or_ancestor(target, visited)) tree_.remove(target);
    }
  }

  TreeT tree_;
  std::mt19937 random_;
  std::string order_;
  int budget_ = 40;
};

TEST(WalkMutation, LoopsMatchTheRecursiveWalksUnderRandomEdits) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    EXPECT_EQ(RandomEdits(seed).run(dendrel_iterate_depth), RandomEdits(seed).run(recursive_depth));
    EXPECT_EQ(RandomEdits(seed).run(dendrel_iterate_width), RandomEdits(seed).run(recursive_width));
  }
}

TEST(Traverse, GetAllTagsListsTheSubtreeInPreOrder) {
  TreeT t;
  const std::pair<DendrelNode *, const char *> cases[] = {
      {t.root, "root A A1 A11 A2 B B1"}, {t.a, "A A1 A11 A2"}, {t.a11, "A11"}};
  for (const auto &[start, expected] : cases) {
    GList *all = dendrel_get_all_tags(start);
    EXPECT_EQ(t.labels(all), expected);
    EXPECT_TRUE(well_linked(all));
    g_list_free(all);
  }
  EXPECT_EQ(dendrel_get_all_tags(nullptr), nullptr);
  GList *again = dendrel_get_all_tags(t.root);
  EXPECT_EQ(t.labels(again), "root A A1 A11 A2 B B1");
  g_list_free(again);
}

struct Count {
  std::size_t calls = 0;
  gpointer last = nullptr;

  static void visit(gpointer node, gpointer self) {
    auto *count = static_cast<Count *>(self);
    ++count->calls;
    count->last = node;
  }
};

// Nested far beyond what a recursive walk's call stack would survive.
TEST(TraverseDeep, MillionDeepChainIsWalkedListedSearchedAndReleased) {
  constexpr std::size_t kNodes = 1000000;
  DendrelNode *root = dendrel_create_node();
  dendrel_set_name(root, "top");
  DendrelNode *leaf = root;
  for (std::size_t i = 1; i < kNodes; ++i) {
    DendrelNode *child = dendrel_create_node();
    dendrel_add_child(leaf, child);
    leaf = child;
  }
  dendrel_set_name(leaf, "leaf");
  dendrel_add_attribute(leaf, "id", "deep");
  ASSERT_EQ(leaf->depth, static_cast<int>(kNodes - 1));

  for (Walk walk : {Walk{dendrel_iterate_depth}, Walk{dendrel_iterate_width}}) {
    Count count;
    walk(root, &Count::visit, &count);
    EXPECT_EQ(count.calls, kNodes);
    EXPECT_EQ(count.last, leaf);
  }

  GList *all = dendrel_get_all_tags(root);
  EXPECT_EQ(g_list_length(all), kNodes);
  EXPECT_EQ(all->data, root);
  EXPECT_EQ(g_list_last(all)->data, leaf);
  g_list_free(all);

  EXPECT_EQ(dendrel_find_tag(root, "leaf"), leaf);
  EXPECT_EQ(dendrel_find_tag(root, "top"), root);
  EXPECT_EQ(dendrel_find_tag(root, "absent"), nullptr);
  EXPECT_EQ(dendrel_find_tag_with_attribute(root, "leaf", "id", "deep"), leaf);
  GList *found = dendrel_find_tags_with_attribute(root, "leaf", "id", "deep");
  ASSERT_EQ(g_list_length(found), 1u);
  EXPECT_EQ(found->data, leaf);
  g_list_free(found);
  found = dendrel_find_tags(root, "leaf");
  EXPECT_EQ(g_list_length(found), 1u);
  g_list_free(found);

  dendrel_free_tree(root);
}

}  // namespace
