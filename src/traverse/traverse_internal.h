// Building blocks shared by the walks and the searches. Never installed.
#ifndef DENDREL_TRAVERSE_INTERNAL_H
#define DENDREL_TRAVERSE_INTERNAL_H

#include "tree/cursor.h"
#include "dendrel.h"

namespace dendrel::traverse {

// Pre-order from start, start first; visit returns false to stop, and then
// so does this. A node's children list is read only after visit has returned
// for it, and the next link of a node's element only once everything below
// the node is done: callbacks that edit lists ahead of the walk are seen
// exactly as a recursive walk would see them, without a frame per level.
template <typename Visit>
bool walk_pre_order(DendrelNode *start, Visit &&visit) noexcept {
  tree::Cursor walk(start);
  do {
    if (!visit(walk.node())) return false;
  } while (walk.next_entered());
  return true;
}

// The same for each node of the list first in turn, with the same promise
// about the list's own links; returns whether it ran to the end.
template <typename Step>
bool walk_lists(GList *first, Step &&step) noexcept {
  for (GList *link = first; link; link = link->next) {
    auto *top = static_cast<DendrelNode *>(link->data);
    if (!top) {
      if (!step(top)) return false;
    } else if (!walk_pre_order(top, step)) {
      return false;
    }
  }
  return true;
}

}  // namespace dendrel::traverse

#endif
