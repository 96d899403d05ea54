// The link operations that appending, inserting and moving share. Never
// installed.
#ifndef DENDREL_TREE_NODE_LINKS_H
#define DENDREL_TREE_NODE_LINKS_H

#include "dendrel.h"

namespace dendrel::tree {

// Sets depth on the top of a subtree and the distance below it on every
// descendant, without recursion. Depths below a node always agree with its
// own, so a subtree whose top keeps its depth is not walked.
void set_depth(DendrelNode *top, int depth) noexcept;

// True when child is parent itself or one of parent's ancestors, at a cost
// of at most the depth difference.
bool is_self_or_ancestor(const DendrelNode *child, const DendrelNode *parent) noexcept;

// The list element that will hold node: its own, taken out of its former
// parent's children (node's parent is then null; its depths are left to
// place()), or a new one for a top node.
GList *take_link(DendrelNode *node) noexcept;

// Puts link (from take_link) with node and its subtree into parent's
// children just before `before`, an element of that list, or at the end when
// before is null; depths are updated. The caller has ruled out a cycle.
void place(DendrelNode *parent, GList *before, GList *link, DendrelNode *node) noexcept;

}  // namespace dendrel::tree

#endif
