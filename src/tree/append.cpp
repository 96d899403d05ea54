// The document builder's appends. They must leave exactly the records that
// the public functions leave; they only skip the walks that cannot find
// anything for a node or attribute made a moment ago. tests/node_test.cpp
// holds the two paths against each other.
#include "node_record.h"
#include "tree_internal.h"

namespace dendrel::tree {

void append_new_child(DendrelNode *parent, DendrelNode *child) noexcept {
  if (!parent || !child) return;
  if (child == parent || child->parent || child->children) {
    // A move, or a possible cycle: only the full path handles those.
    dendrel_add_child(parent, child);
    return;
  }
  GList *link = g_slice_new(GList);
  link->data = child;
  link_child_before(parent, nullptr, link, child);
  child->parent = parent;
  child->depth = parent->depth + 1;
}

void append_new_attribute(DendrelNode *node, const char *name, const char *value,
                          GList **tail) noexcept {
  if (!node || !name || !value) return;
  auto *attribute = g_new(DendrelAttribute, 1);
  attribute->name = common::copy_string(name);
  attribute->value = common::copy_string(value);
  common::link_last(&node->attributes, tail, attribute);
}

}  // namespace dendrel::tree
