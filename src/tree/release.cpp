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

// What a node owns besides its record, in the order in which a parse
// allocated it: the namespace declarations (reported before the start tag),
// the namespace URI and name, each attribute record with its name and value,
// the text. glibc merges the freed small chunks only later, walking them in
// the order they were freed: in allocation order, the walk keeps to
// neighbouring memory.
void release_parts(DendrelNode *node, ReleasedLinks &links) noexcept {
  dendrel::tree::release_extras(node);
  free_string(node->namespace_uri);
  g_free(node->name);
  if (GList *link = node->attributes) {
    for (;; link = link->next) {
      auto *attribute = static_cast<DendrelAttribute *>(link->data);
      g_free(attribute->name);
      g_free(attribute->value);
      g_free(attribute);
      if (!link->next) break;
    }
    links.add(node->attributes, link);
  }
  free_string(node->text);
}

}  // namespace

extern "C" {

// A node's parts go as it is entered, in the order a parse allocated them;
// its record and its list element once the walk has read its links for the
// last time: when it is left, or, for a node whose last child is entered,
// then, as that child takes its place. A chain, or the spine of any tree,
// is thus released top down, in allocation order, without a climb back.
// Nothing is allocated.
void dendrel_free_tree(DendrelNode *node) noexcept {
  if (!node || node->depth != 0) return;
  ReleasedLinks links;
  dendrel::tree::Cursor walk(node);
  do {
    if (walk.entering()) {
      if (DendrelNode *entered = walk.node()) release_parts(entered, links);
      DendrelNode *parent = walk.parent();
      GList *link = walk.link();
      if (walk.take_parent_place()) {
        g_free(parent);
        links.add(link, link);
      }
      walk.next();
      continue;
    }
    DendrelNode *left = walk.node();
    GList *link = walk.link();
    walk.next();
    g_free(left);
    if (link) links.add(link, link);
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
