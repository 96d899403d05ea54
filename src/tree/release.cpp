// Releasing trees.
#include "tree/node_record.h"
#include "tree/tree_internal.h"

namespace {

// List elements whose owners are released, joined into one chain and given
// back to GLib a batch at a time, while they are still in cache: one
// g_list_free per batch instead of one call per list or element. Measured
// against a g_list_free per list: releasing realistic-20mb took 51 ms
// instead of 56 ms (best of 28 rounds of bench/profile_one; medians 69 and
// 72 ms), some 5%, near the noise of a shared machine.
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

// In the order in which a parse allocated them: the namespace declarations
// (reported before the start tag), the node, its namespace URI and name,
// each attribute record with its name and value, its text. glibc merges the
// freed small chunks only later, on the next large allocation in the arena,
// walking them in the order they were freed: in address order, the walk
// keeps to neighbouring memory.
void release_node(DendrelNode *node, ReleasedLinks &links) noexcept {
  GList *attributes = node->attributes;
  char *text = node->text;
  char *name = node->name;
  char *namespace_uri = node->namespace_uri;
  dendrel::tree::release_extras(node);
  g_free(node);
  free_string(namespace_uri);
  g_free(name);
  if (GList *link = attributes) {
    for (;; link = link->next) {
      auto *attribute = static_cast<DendrelAttribute *>(link->data);
      char *attribute_name = attribute->name;
      char *value = attribute->value;
      g_free(attribute);
      g_free(attribute_name);
      g_free(value);
      if (!link->next) break;
    }
    links.add(attributes, link);
  }
  free_string(text);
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
    release_node(current, links);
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
    // Two steps ahead the element, one step ahead the node: loaded while
    // this node's parts are freed. Releasing 10^5 and 10^6 children in
    // shuffled memory took 30 ms and 0.35 s instead of 75 ms and 1.1 s
    // (edit_scale); a parsed tree, in allocation order, is released as fast
    // as before.
    if (const GList *after = next->next) {
      __builtin_prefetch(after->next);
      __builtin_prefetch(after->data);
    }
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
  if (node->parent) {
    // The subtree goes whole: only its top's depth matters to the release.
    g_list_free_1(dendrel::tree::unlink_child(node));
    node->parent = nullptr;
    node->depth = 0;
  }
  dendrel_free_tree(node);
}

}  // extern "C"
