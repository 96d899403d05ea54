// Building blocks shared by the walks and the searches. Never installed.
#ifndef DENDREL_TRAVERSE_INTERNAL_H
#define DENDREL_TRAVERSE_INTERNAL_H

#include "common/stack.h"
#include "dendrel.h"

namespace dendrel::traverse {

// Calls step on every node reached from the list first, in pre-order, and
// stops early when step returns false; returns whether it ran to the end.
// The path is kept as the list element of each node on it, not as the node
// to go to next: a node's children list is read only after step has
// returned for it, and an element's next link only after everything below
// it is done. Callbacks that edit lists ahead of the walk are therefore seen
// exactly as a recursive walk would see them, without a frame per level.
template <typename Step>
bool walk_lists(GList *first, Step &&step) noexcept {
  common::Stack<GList *> path;
  GList *link = first;
  while (link || !path.empty()) {
    if (!link) {
      link = path.pop()->next;
      continue;
    }
    auto *node = static_cast<DendrelNode *>(link->data);
    if (!step(node)) return false;
    if (node->children) {
      path.push(link);
      link = node->children;
    } else {
      link = link->next;
    }
  }
  return true;
}

// Pre-order from start, start first; visit returns false to stop.
template <typename Visit>
void walk_pre_order(DendrelNode *start, Visit &&visit) noexcept {
  if (visit(start)) walk_lists(start->children, visit);
}

}  // namespace dendrel::traverse

#endif
