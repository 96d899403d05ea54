// Releasing trees.
#include "tree/cursor.h"
#include "tree/node_record.h"
#include "tree/tree_internal.h"

namespace {

// List elements whose owners are released, joined into one chain and given
// back to GLib a batch at a time, while they are still in cache: one
// g_list_free per batch instead of one call per list or element, a small
// gain (bench/results/choices.md).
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
// freed small chunks only later, walking them in the order they were freed:
// in allocation order, the walk keeps to neighbouring memory. With
// keep_record, the record stays for the walk, which frees it later.
void release_node(DendrelNode *node, ReleasedLinks &links, bool keep_record) noexcept {
  GList *attributes = node->attributes;
  char *text = node->text;
  char *name = node->name;
  char *namespace_uri = node->namespace_uri;
  dendrel::tree::release_extras(node);
  if (!keep_record) g_free(node);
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

// Pre-order, the order in which a parse allocated the nodes. A node without
// children goes whole as it is entered. Of a node with children, the parts
// go then, and the record and list element once the walk has read its links
// for the last time: when it is left or, when its last child is entered,
// then, as that child takes its place. A chain, or the spine of any tree, is
// thus released top down without a climb back. Nothing is allocated.
void dendrel_free_tree(DendrelNode *node) noexcept {
  if (!node || node->depth != 0) return;
  ReleasedLinks links;
  dendrel::tree::Cursor walk(node);
  do {
    if (!walk.entering()) {
      DendrelNode *left = walk.node();
      GList *link = walk.link();
      walk.next();
      g_free(left);
      if (link) links.add(link, link);
      continue;
    }
    DendrelNode *entered = walk.node();
    DendrelNode *parent = walk.parent();
    GList *link = walk.link();
    // Two steps ahead the element, one step ahead the node: loaded while
    // this node's parts are freed, for trees in shuffled memory.
    if (const GList *after = link ? link->next : nullptr) {
      __builtin_prefetch(after->next);
      __builtin_prefetch(after->data);
    }
    if (walk.take_parent_place()) {
      g_free(parent);
      links.add(link, link);
    }
    if (entered && entered->children) {
      release_node(entered, links, true);
      walk.next();
      continue;
    }
    if (entered) release_node(entered, links, false);
    walk.skip_children();
    walk.next();  // its leave, which reads nothing of it
    GList *own = walk.link();
    walk.next();
    if (own) links.add(own, own);
  } while (!walk.done());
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
