// Attribute records on a node: an ordered list with unique names.
#include "tree/tree_internal.h"

namespace {

DendrelAttribute *attribute_new(char *owned_name, char *owned_value) noexcept {
  auto *attribute = g_new(DendrelAttribute, 1);
  attribute->name = owned_name;
  attribute->value = owned_value;
  return attribute;
}

// Unlinks every record of that name in one pass and returns them as a list
// for the caller to release: name may be the string of one of them, so none
// is released while the list is still being compared. A record that a caller
// listed twice is returned once, so it is released once. Sets *last to the
// last element that remains.
GList *detach_named(DendrelNode *node, const char *name, GList **last) noexcept {
  GList *detached = nullptr;
  *last = nullptr;
  GList *link = node->attributes;
  while (link) {
    GList *next = link->next;
    auto *attribute = static_cast<DendrelAttribute *>(link->data);
    if (g_str_equal(attribute->name, name)) {
      node->attributes = g_list_remove_link(node->attributes, link);
      if (g_list_find(detached, attribute))
        g_list_free_1(link);
      else
        detached = g_list_concat(link, detached);
    } else {
      *last = link;
    }
    link = next;
  }
  return detached;
}

void release_detached(GList *detached) noexcept {
  for (GList *link = detached; link; link = link->next)
    dendrel::tree::attribute_free(static_cast<DendrelAttribute *>(link->data));
  g_list_free(detached);
}

}  // namespace

extern "C" {

void dendrel_add_attribute(DendrelNode *node, const char *name, const char *value) noexcept {
  if (!node || !name || !value) return;
  // Copy first: name and value may belong to the record being replaced.
  DendrelAttribute *fresh = attribute_new(g_strdup(name), g_strdup(value));
  GList *tail = nullptr;
  release_detached(detach_named(node, fresh->name, &tail));
  dendrel::common::link_last(&node->attributes, &tail, fresh);
}

DendrelAttribute *dendrel_get_attribute(DendrelNode *node, const char *name) noexcept {
  if (!node || !name) return nullptr;
  for (GList *link = node->attributes; link; link = link->next) {
    auto *attribute = static_cast<DendrelAttribute *>(link->data);
    // A null or nameless record set through the public fields is no match.
    if (attribute && attribute->name && g_str_equal(attribute->name, name)) return attribute;
  }
  return nullptr;
}

const char *dendrel_get_attribute_value(DendrelNode *node, const char *name) noexcept {
  DendrelAttribute *attribute = dendrel_get_attribute(node, name);
  return attribute ? attribute->value : nullptr;
}

void dendrel_remove_attribute(DendrelNode *node, const char *name) noexcept {
  if (!node || !name) return;
  GList *last = nullptr;
  release_detached(detach_named(node, name, &last));
}

}  // extern "C"
