// Node records, links and the stored depth.
#include "tree/node_record.h"
#include "tree/node_links.h"

namespace {

// A null value clears the field, since g_strdup() returns null for null.
void replace_string(char **field, const char *value) noexcept {
  char *copy = g_strdup(value);  // before the release: value may alias *field
  g_free(*field);
  *field = copy;
}

}  // namespace

extern "C" {

DendrelNode *dendrel_create_node(void) noexcept { return dendrel::tree::node_new(0); }

// Outputs that are given become 0 when node is null or carries no position; the result is then
// FALSE.
gboolean dendrel_get_position(const DendrelNode *node, gsize *line, gsize *column) noexcept {
  const dendrel::tree::Position *position = node ? dendrel::tree::position_of(node) : nullptr;
  if (line) *line = position ? position->line : 0;
  if (column) *column = position ? position->column : 0;
  return position != nullptr;
}

void dendrel_unlink_node(DendrelNode *node) noexcept {
  if (!node || !node->parent) return;
  g_list_free_1(dendrel::tree::unlink_child(node));
  node->parent = nullptr;
  // The node is now a top node, and dendrel_free_tree() releases nothing unless the depth is 0.
  dendrel::tree::set_depth(node, 0);
}

void dendrel_add_child(DendrelNode *parent, DendrelNode *child) noexcept {
  // The cycle check comes before take_link(), so a refused call leaves child where it was.
  if (!parent || !child || dendrel::tree::is_self_or_ancestor(child, parent)) return;
  // take_link() has finished before place() looks up the last child, so a child already under
  // parent moves to the end.
  dendrel::tree::place(parent, nullptr, dendrel::tree::take_link(child), child);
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
