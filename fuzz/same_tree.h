// Two trees walked side by side, for the fuzz targets and the tests that
// hold one tree against another: the shape is compared here, the fields by
// whatever the caller asks. Needs only the public header.
#ifndef DENDREL_FUZZ_SAME_TREE_H
#define DENDREL_FUZZ_SAME_TREE_H

#include <glib.h>

#include <utility>
#include <vector>

#include "dendrel.h"

namespace dendrel_fuzz {

// The attribute records of both nodes, names and values, in order.
inline bool same_attributes(const DendrelNode *a, const DendrelNode *b) {
  const GList *p = a->attributes, *q = b->attributes;
  for (; p && q; p = p->next, q = q->next) {
    auto *s = static_cast<const DendrelAttribute *>(p->data);
    auto *t = static_cast<const DendrelAttribute *>(q->data);
    if (g_strcmp0(s->name, t->name) || g_strcmp0(s->value, t->value)) return false;
  }
  return !p && !q;
}

// Name, namespace URI, text and attributes: what a node holds, links and
// depth aside.
inline bool same_content(const DendrelNode *a, const DendrelNode *b) {
  return !g_strcmp0(a->name, b->name) && !g_strcmp0(a->namespace_uri, b->namespace_uri) &&
         !g_strcmp0(a->text, b->text) && same_attributes(a, b);
}

// True when a and b have the same shape, with a null node or null child
// only where the other has one, and same(x, y) holds for every two nodes
// that stand in the same place. Without recursion, so a chain of any depth
// is compared.
template <typename Same>
bool same_tree_by(const DendrelNode *a, const DendrelNode *b, Same same) {
  std::vector<std::pair<const DendrelNode *, const DendrelNode *>> pending{{a, b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (!x || !y) {
      if (x != y) return false;
      continue;
    }
    if (!same(x, y)) return false;
    const GList *p = x->children, *q = y->children;
    for (; p && q; p = p->next, q = q->next)
      pending.emplace_back(static_cast<const DendrelNode *>(p->data),
                           static_cast<const DendrelNode *>(q->data));
    if (p || q) return false;
  }
  return true;
}

}  // namespace dendrel_fuzz

#endif
