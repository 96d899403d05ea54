// Edits at a position among siblings, and sibling navigation: each is O(1)
// for the links through the node record's own list element, plus the
// moved subtree's depths.
#include "tree/node_links.h"
#include "tree/node_record.h"

namespace {

using dendrel::tree::self_link;

// The common checks of an insert beside sibling; the parent to insert into,
// or null when the call does nothing.
DendrelNode *insertion_parent(DendrelNode *sibling, DendrelNode *node) noexcept {
  if (!sibling || !node || node == sibling || !sibling->parent) return nullptr;
  DendrelNode *parent = sibling->parent;
  return dendrel::tree::is_self_or_ancestor(node, parent) ? nullptr : parent;
}

// The node that link holds, or null. A walk by siblings asks next for that
// node's record and for the element beyond link: loading both now spares a
// walk through shuffled memory most of its waits (bench/results/choices.md).
DendrelNode *arriving(const GList *link, bool forward) noexcept {
  if (!link) return nullptr;
  __builtin_prefetch(link->data);
  __builtin_prefetch(forward ? link->next : link->prev);
  return static_cast<DendrelNode *>(link->data);
}

}  // namespace

extern "C" {

void dendrel_insert_before(DendrelNode *sibling, DendrelNode *node) noexcept {
  DendrelNode *parent = insertion_parent(sibling, node);
  if (!parent) return;
  GList *link = dendrel::tree::take_link(node);
  dendrel::tree::place(parent, self_link(sibling), link, node);
}

void dendrel_insert_after(DendrelNode *sibling, DendrelNode *node) noexcept {
  DendrelNode *parent = insertion_parent(sibling, node);
  if (!parent) return;
  // The element after sibling's is looked up once node is out of the list:
  // node may be sibling's next sibling itself.
  GList *link = dendrel::tree::take_link(node);
  dendrel::tree::place(parent, self_link(sibling)->next, link, node);
}

void dendrel_prepend_child(DendrelNode *parent, DendrelNode *child) noexcept {
  if (!parent || !child || dendrel::tree::is_self_or_ancestor(child, parent)) return;
  GList *link = dendrel::tree::take_link(child);
  dendrel::tree::place(parent, parent->children, link, child);
}

DendrelNode *dendrel_next_sibling(const DendrelNode *node) noexcept {
  if (!node) return nullptr;
  const GList *link = self_link(node);
  return link ? arriving(link->next, true) : nullptr;
}

DendrelNode *dendrel_previous_sibling(const DendrelNode *node) noexcept {
  if (!node) return nullptr;
  const GList *link = self_link(node);
  return link ? arriving(link->prev, false) : nullptr;
}

}  // extern "C"
