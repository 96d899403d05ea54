// Releasing trees.
#include "tree/tree_internal.h"

namespace {

void release_node_fields(DendrelNode *node) noexcept {
  for (GList *link = node->attributes; link; link = link->next)
    dendrel::tree::attribute_free(static_cast<DendrelAttribute *>(link->data));
  g_list_free(node->attributes);
  g_free(node->text);
  g_free(node->name);
  g_free(node->namespace_uri);
}

}  // namespace

extern "C" {

// The children lists themselves serve as the work list: each node's list is
// spliced in front of the nodes still to be released, so the walk needs no
// stack and no allocation, and every list element is touched a fixed number
// of times.
void dendrel_free_tree(DendrelNode *node) noexcept {
  if (!node || node->depth != 0) return;
  GList *pending = node->children;
  release_node_fields(node);
  g_free(node);
  while (pending) {
    GList *link = pending;
    pending = link->next;
    auto *current = static_cast<DendrelNode *>(link->data);
    g_list_free_1(link);
    if (current->children) {
      GList *last = g_list_last(current->children);
      last->next = pending;
      pending = current->children;
    }
    release_node_fields(current);
    g_free(current);
  }
}

void dendrel_remove_node(DendrelNode *node) noexcept {
  if (!node) return;
  dendrel_unlink_node(node);
  dendrel_free_tree(node);
}

}  // extern "C"
