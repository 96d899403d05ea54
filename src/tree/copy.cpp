// Deep copies of subtrees, in one pre-order pass without recursion.
#include <cstring>

#include "tree/cursor.h"
#include "tree/node_record.h"
#include "tree/tree_internal.h"

namespace {

using namespace dendrel::tree;
using dendrel::common::copy_string;
using dendrel::common::link_last;

char *copy_or_null(const char *string) noexcept {
  return string ? copy_string(string) : nullptr;
}

// A new record with the source's fields, attributes and optional parts, no
// links and depth 0.
DendrelNode *copy_fields(const DendrelNode *source) noexcept {
  // A copy stands in no document's source: the faithful writer writes it
  // anew, as it writes a node that the caller made.
  unsigned extras = extras_of(source) & ~unsigned{kHasFaithful};
  DendrelNode *copy = node_new(extras);
  copy->name = copy_or_null(source->name);
  copy->text = copy_or_null(source->text);
  copy->namespace_uri = copy_or_null(source->namespace_uri);
  GList *tail = nullptr;
  for (const GList *link = source->attributes; link; link = link->next) {
    auto *from = static_cast<const DendrelAttribute *>(link->data);
    auto *attribute = g_new(DendrelAttribute, 1);
    attribute->name = copy_string(from->name);
    attribute->value = copy_string(from->value);
    link_last(&copy->attributes, &tail, attribute);
  }
  if (extras & kHasPosition) *position_of(copy) = *position_of(source);
  if (extras & kHasNamespaces) *namespaces_of(copy) = g_strdupv(*namespaces_of(source));
  return copy;
}

// A tree edited into shuffled memory makes every part of every node a miss,
// and the misses of one node come one after the other: element, record,
// strings, attribute record, its strings. The siblings ahead are loaded a
// stage a step, so that a node's parts are in cache when it is copied.
void load_parts(const GList *link) noexcept {  // its record loaded
  auto *node = static_cast<const DendrelNode *>(link->data);
  if (!node) return;
  __builtin_prefetch(node->name);
  __builtin_prefetch(node->text);
  __builtin_prefetch(node->attributes);
}
void load_attribute(const GList *link) noexcept {  // its first element loaded
  auto *node = static_cast<const DendrelNode *>(link->data);
  if (node && node->attributes) __builtin_prefetch(node->attributes->data);
}
void load_record(const GList *link) noexcept {
  if (const char *record = static_cast<const char *>(link->data)) {
    __builtin_prefetch(record);
    __builtin_prefetch(record + sizeof(DendrelNode));  // the extras' tag
  }
}
void load_siblings_ahead(const GList *link) noexcept {
  const GList *ahead = link->next;
  if (!ahead) return;
  __builtin_prefetch(ahead->next);
  load_record(ahead);
  if (const GList *two = ahead->next) {
    if (const GList *three = two->next) {
      __builtin_prefetch(three->next);
      load_record(three);
    }
    load_parts(two);
  }
  load_attribute(ahead);
}

void append_copy(DendrelNode *parent, DendrelNode *child) noexcept {
  GList *link = g_slice_new(GList);
  link->data = child;
  link_child_before(parent, nullptr, link, child);
  child->parent = parent;
  child->depth = parent->depth + 1;
}

}  // namespace

extern "C" {

// The copy of each node is made as the walk enters it and goes beneath the
// copy of its parent, which the copy's own parent link gives back on the
// way up: no stack.
DendrelNode *dendrel_copy_tree(const DendrelNode *node) noexcept {
  if (!node) return nullptr;
  DendrelNode *top = copy_fields(node);
  DendrelNode *parent = top;  // the copy of the node entered last, or its parent
  ConstCursor walk(node);
  for (walk.next(); !walk.done(); walk.next()) {
    if (walk.leaving()) {
      if (walk.node() && walk.node()->children) parent = parent->parent;
      continue;
    }
    const DendrelNode *source = walk.node();
    if (!source) continue;  // a spoiled tree's null child: nothing to copy
    load_siblings_ahead(walk.link());
    DendrelNode *copy = copy_fields(source);
    append_copy(parent, copy);
    if (source->children) parent = copy;
  }
  return top;
}

}  // extern "C"
