// Links between nodes and the stored depth.
#include "tree/node_links.h"

#include "tree/cursor.h"
#include "tree/node_record.h"
#include "tree/tree_internal.h"

namespace dendrel::tree {

void set_depth(DendrelNode *top, int depth) noexcept {
  if (top->depth == depth) return;
  top->depth = depth;
  Cursor walk(top);
  while (walk.next_entered())
    if (DendrelNode *node = walk.node()) node->depth = depth + walk.level();
}

bool is_self_or_ancestor(const DendrelNode *child, const DendrelNode *parent) noexcept {
  if (child == parent) return true;
  // An ancestor must have children and a smaller depth than parent, so either test settles the
  // answer without climbing.
  if (!child->children || child->depth >= parent->depth) return false;
  const DendrelNode *up = parent;
  // With child at depth 2 and parent at depth 5, three steps up reach the one node that could be
  // child.
  for (int steps = parent->depth - child->depth; steps > 0 && up; --steps) up = up->parent;
  return up == child;
}

GList *take_link(DendrelNode *node) noexcept {
  if (node->parent) {  // a move keeps its list element
    // Must run before parent is cleared, since unlink_child() finds the list to mend through it.
    GList *link = unlink_child(node);
    node->parent = nullptr;
    return link;
  }
  // prev and next are uninitialised here; link_child_before() sets both.
  GList *link = g_slice_new(GList);
  link->data = node;
  return link;
}

void place(DendrelNode *parent, GList *before, GList *link, DendrelNode *node) noexcept {
  link_child_before(parent, before, link, node);
  node->parent = parent;
  set_depth(node, parent->depth + 1);
}

}  // namespace dendrel::tree
