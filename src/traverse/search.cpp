// Finding nodes by element name, optionally narrowed by one attribute.
#include "common/list.h"
#include "traverse/traverse_internal.h"

namespace {

using dendrel::common::ListBuilder;
using dendrel::traverse::walk_pre_order;

struct TagSearch {
  const char *wanted_name;      // borrowed from the caller, never null
  const char *attribute_name;   // null: the name alone decides
  const char *attribute_value;  // null: the attribute must be absent
};

// A missing value equals only a missing value.
bool same_value(const char *found, const char *wanted) noexcept {
  if (!found || !wanted) return found == wanted;
  return g_str_equal(found, wanted);
}

bool match_tag(DendrelNode *node, const TagSearch &search) noexcept {
  if (!node->name || !g_str_equal(node->name, search.wanted_name)) return false;
  if (!search.attribute_name) return true;
  const char *found = dendrel_get_attribute_value(node, search.attribute_name);
  return same_value(found, search.attribute_value);
}

// One pass that applies the whole test to each node: the same nodes, in the
// same order, as listing by name and then filtering, without the second list.
GList *find_all(DendrelNode *start, const TagSearch &search) noexcept {
  ListBuilder matches;
  walk_pre_order(start, [&](DendrelNode *node) {
    if (match_tag(node, search)) matches.append(node);
    return true;
  });
  return matches.release();
}

// Matching only reads the tree, so stopping at the first match gives the
// node a full search would have listed first.
DendrelNode *find_first(DendrelNode *start, const TagSearch &search) noexcept {
  DendrelNode *found = nullptr;
  walk_pre_order(start, [&](DendrelNode *node) {
    if (match_tag(node, search)) found = node;
    return !found;
  });
  return found;
}

}  // namespace

extern "C" {

GList *dendrel_find_tags(DendrelNode *node, const char *name) noexcept {
  if (!node || !name) return nullptr;
  return find_all(node, {name, nullptr, nullptr});
}

DendrelNode *dendrel_find_tag(DendrelNode *node, const char *name) noexcept {
  if (!node || !name) return nullptr;
  return find_first(node, {name, nullptr, nullptr});
}

GList *dendrel_find_tags_with_attribute(DendrelNode *node, const char *name,
                                        const char *attribute_name,
                                        const char *attribute_value) noexcept {
  if (!node || !name || !attribute_name) return nullptr;
  return find_all(node, {name, attribute_name, attribute_value});
}

DendrelNode *dendrel_find_tag_with_attribute(DendrelNode *node, const char *name,
                                             const char *attribute_name,
                                             const char *attribute_value) noexcept {
  if (!node || !name || !attribute_name) return nullptr;
  return find_first(node, {name, attribute_name, attribute_value});
}

}  // extern "C"
