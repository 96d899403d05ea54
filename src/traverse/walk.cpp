// Walking a subtree with a caller's callback, and listing all of its nodes.
#include "common/list.h"
#include "traverse/traverse_internal.h"

namespace {

using dendrel::common::ListBuilder;
using dendrel::traverse::walk_pre_order;

// The callback on each child of owner in list order. The next link is read
// after the callback, so children it appends are visited too.
void visit_children(DendrelNode *owner, GFunc func, gpointer user_data) noexcept {
  for (GList *link = owner->children; link; link = link->next) func(link->data, user_data);
}

// The children of top, then the same for each node below it in pre-order,
// each children list read afresh after its owner's were visited: the order
// of the two-pass recursive definition, a node's children, then each
// child's whole descent, with every list read at the same moment.
void iterate_width_below(DendrelNode *top, GFunc func, gpointer user_data) noexcept {
  walk_pre_order(top, [=](DendrelNode *node) {
    if (node) visit_children(node, func, user_data);
    return true;
  });
}

}  // namespace

extern "C" {

void dendrel_iterate_depth(DendrelNode *node, GFunc func, gpointer user_data) noexcept {
  if (!node || !func) return;
  walk_pre_order(node, [=](DendrelNode *visited) {
    func(visited, user_data);
    return true;
  });
}

void dendrel_iterate_width(DendrelNode *node, GFunc func, gpointer user_data) noexcept {
  if (!node || !func) return;
  func(node, user_data);
  iterate_width_below(node, func, user_data);
}

GList *dendrel_get_all_tags(DendrelNode *node) noexcept {
  if (!node) return nullptr;
  ListBuilder all;
  auto collect_node = [&all](DendrelNode *visited) {
    all.append(visited);
    return true;
  };
  walk_pre_order(node, collect_node);
  return all.release();
}

}  // extern "C"
