// The node tree's own internals: releasing an attribute record, and the
// fast paths for the document builder, which makes many nodes in a row.
// Never installed.
#ifndef DENDREL_TREE_INTERNAL_H
#define DENDREL_TREE_INTERNAL_H

#include "common/list.h"
#include "common/strings.h"
#include "dendrel.h"

namespace dendrel::tree {

// Releases an attribute record and both of its strings; null is ignored.
inline void attribute_free(DendrelAttribute *attribute) noexcept {
  if (!attribute) return;
  g_free(attribute->name);
  g_free(attribute->value);
  g_free(attribute);
}

// Does what dendrel_add_child(parent, child) does, without its checks, for
// the builder's case: a child that was just created (no parent, no
// children). Any other child takes the full path of dendrel_add_child.
void append_new_child(DendrelNode *parent, DendrelNode *child) noexcept;

// Does what dendrel_add_attribute(node, name, value) does, in O(1), for a
// name that the node does not have yet: the caller guarantees that (expat
// reports each attribute of a start tag once), since looking for it is the
// walk this path exists to skip. tail is the caller's record of the last
// element of node->attributes (null if not known); it is updated.
void append_new_attribute(DendrelNode *node, const char *name, const char *value,
                          GList **tail) noexcept;

}  // namespace dendrel::tree

#endif
