// Releasing trees.
#include "tree/node_record.h"
#include "tree/tree_internal.h"

namespace {

// List elements whose owners are released, joined into one chain and given
// back to GLib a batch at a time, while they are still in cache: one
// g_list_free per batch instead of one call per list or element.
class ReleasedLinks {
 public:
  ReleasedLinks() = default;
  ReleasedLinks(const ReleasedLinks &) = delete;
  ReleasedLinks &operator=(const ReleasedLinks &) = delete;
  ~ReleasedLinks() { g_list_free(chain_); }

  // Takes the list from first to last, following next links only.
  void add(GList *first, GList *last) noexcept {
    last->next = chain_;
    chain_ = first;
    if (++lists_ < kBatch) return;
    g_list_free(chain_);
    chain_ = nullptr;
    lists_ = 0;
  }

 private:
  static constexpr int kBatch = 64;
  GList *chain_ = nullptr;
  int lists_ = 0;
};

// Most nodes lack some of their strings; a call for nothing is skipped.
void free_string(char *string) noexcept {
  if (string) g_free(string);
}

void release_node_fields(DendrelNode *node, ReleasedLinks &links) noexcept {
  if (GList *link = node->attributes) {
    for (;; link = link->next) {
      dendrel::tree::attribute_free(static_cast<DendrelAttribute *>(link->data));
      if (!link->next) break;
    }
    links.add(node->attributes, link);
  }
  free_string(node->text);
  g_free(node->name);
  free_string(node->namespace_uri);
  dendrel::tree::release_extras(node);
}

}  // namespace

extern "C" {

// Pre-order, the order in which a parse allocated the nodes, with the
// children lists themselves as the stack of nodes still to come back to: a
// list of two or more is pushed once its first node is taken, and its first
// element's data and prev fields, free from then on, hold the list below it
// and the element taken last. The walk thus needs no allocation, and every
// element goes to be freed as soon as the walk has passed it, while it is
// in cache: a list leaves the stack when its last node is taken.
void dendrel_free_tree(DendrelNode *node) noexcept {
  if (!node || node->depth != 0) return;
  ReleasedLinks links;
  GList *stack = nullptr;
  DendrelNode *current = node;
  for (;;) {
    GList *children = current->children;
    release_node_fields(current, links);
    g_free(current);
    if (children) {
      current = static_cast<DendrelNode *>(children->data);
      if (children->next) {
        children->data = stack;
        children->prev = children;
        stack = children;
      } else {  // an only child: nothing to come back to
        links.add(children, children);
      }
      continue;
    }
    if (!stack) return;
    GList *last = stack->prev;
    GList *next = last->next;
    current = static_cast<DendrelNode *>(next->data);
    if (last != stack) links.add(last, last);
    if (next->next) {
      stack->prev = next;
      continue;
    }
    GList *first = stack;  // next was the list's last element
    stack = static_cast<GList *>(first->data);
    links.add(next, next);
    links.add(first, first);
  }
}

void dendrel_remove_node(DendrelNode *node) noexcept {
  if (!node) return;
  dendrel_unlink_node(node);
  dendrel_free_tree(node);
}

}  // extern "C"
