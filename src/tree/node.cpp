// Node records, links and the stored depth.
#include "tree/node_record.h"
#include "tree/tree_internal.h"

namespace {

// Sets depth on the top of a subtree and the distance below it on every
// descendant, in pre-order, without recursion.
void node_set_depth(DendrelNode *top, int depth) noexcept {
  top->depth = depth;
  dendrel::tree::Stack<GList *> pending;  // next sibling at each level above
  GList *link = top->children;
  while (link || !pending.empty()) {
    if (!link) {
      link = pending.pop();
      continue;
    }
    auto *node = static_cast<DendrelNode *>(link->data);
    node->depth = depth + 1 + static_cast<int>(pending.size());
    if (node->children) {
      pending.push(link->next);
      link = node->children;
    } else {
      link = link->next;
    }
  }
}

// True when child is parent itself or one of parent's ancestors. Uses the
// stored depths so that the check costs at most the depth difference.
bool is_self_or_ancestor(const DendrelNode *child, const DendrelNode *parent) noexcept {
  if (child == parent) return true;
  if (!child->children || child->depth >= parent->depth) return false;
  const DendrelNode *up = parent;
  for (int steps = parent->depth - child->depth; steps > 0 && up; --steps) up = up->parent;
  return up == child;
}

// Leaves the depths of the subtree to the caller, who knows the new ones:
// a move then walks the subtree once, not twice.
void detach_from_parent(DendrelNode *node) noexcept {
  DendrelNode *former = node->parent;
  node->parent = nullptr;
  former->children = g_list_remove_all(former->children, node);
}

void replace_string(char **field, const char *value) noexcept {
  char *copy = g_strdup(value);  // before the release: value may alias *field
  g_free(*field);
  *field = copy;
}

}  // namespace

extern "C" {

DendrelNode *dendrel_create_node(void) noexcept { return dendrel::tree::node_new(0); }

gboolean dendrel_get_position(const DendrelNode *node, gsize *line, gsize *column) noexcept {
  const dendrel::tree::Position *position = node ? dendrel::tree::position_of(node) : nullptr;
  if (line) *line = position ? position->line : 0;
  if (column) *column = position ? position->column : 0;
  return position != nullptr;
}

void dendrel_unlink_node(DendrelNode *node) noexcept {
  if (!node || !node->parent) return;
  detach_from_parent(node);
  node_set_depth(node, 0);
}

void dendrel_add_child(DendrelNode *parent, DendrelNode *child) noexcept {
  if (!parent || !child || is_self_or_ancestor(child, parent)) return;
  if (child->parent) detach_from_parent(child);
  parent->children = g_list_append(parent->children, child);
  child->parent = parent;
  node_set_depth(child, parent->depth + 1);
}

void dendrel_set_name(DendrelNode *node, const char *name) noexcept {
  if (node) replace_string(&node->name, name);
}

void dendrel_set_text(DendrelNode *node, const char *text) noexcept {
  if (node) replace_string(&node->text, text);
}

void dendrel_set_namespace(DendrelNode *node, const char *namespace_uri) noexcept {
  if (node) replace_string(&node->namespace_uri, namespace_uri);
}

}  // extern "C"
