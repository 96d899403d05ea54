// Trees compared field by field, and the checked writer called, for the tests of writing and reading back.
#ifndef DENDREL_TESTS_SUPPORT_TREE_COMPARE_H
#define DENDREL_TESTS_SUPPORT_TREE_COMPARE_H

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

#include "dendrel.h"
#include "support/owners.h"

namespace dendrel_test {

using ::Tree;

inline std::string shown(const char *s) { return s ? "\"" + std::string(s) + "\"" : "null"; }

// Where two trees first differ, in any public field but the links; empty
// when they are the same.
inline std::string difference(const DendrelNode *a, const DendrelNode *b) {
  std::vector<std::pair<const DendrelNode *, const DendrelNode *>> pending{{a, b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (!x || !y) return x == y ? "" : "one tree is null";
    std::string at = "element " + shown(x->name) + ": ";
    if (g_strcmp0(x->name, y->name)) return at + "name " + shown(y->name);
    if (g_strcmp0(x->text, y->text)) return at + "text " + shown(x->text) + " vs " + shown(y->text);
    if (g_strcmp0(x->namespace_uri, y->namespace_uri))
      return at + "namespace " + shown(x->namespace_uri) + " vs " + shown(y->namespace_uri);
    if (x->depth != y->depth) return at + "depth";
    const GList *p = x->attributes, *q = y->attributes;
    for (; p && q; p = p->next, q = q->next) {
      auto *s = static_cast<const DendrelAttribute *>(p->data);
      auto *t = static_cast<const DendrelAttribute *>(q->data);
      if (g_strcmp0(s->name, t->name) || g_strcmp0(s->value, t->value))
        return at + "attribute " + shown(s->name) + "=" + shown(s->value) + " vs " +
               shown(t->name) + "=" + shown(t->value);
    }
    if (p || q) return at + "number of attributes";
    if (g_list_length(x->children) != g_list_length(y->children)) return at + "number of children";
    std::vector<std::pair<const DendrelNode *, const DendrelNode *>> children;
    for (p = x->children, q = y->children; p; p = p->next, q = q->next)
      children.emplace_back(static_cast<const DendrelNode *>(p->data),
                            static_cast<const DendrelNode *>(q->data));
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return "";
}

// The checked writer's text, or "" with *error set.
inline std::string written(const DendrelNode *node, DendrelWriteFlags flags = DENDREL_WRITE_DEFAULT,
                           int indent = 2, GError **error = nullptr) {
  gsize length = 0;
  char *text = dendrel_write_string(node, flags, indent, &length, error);
  std::string out = text ? std::string(text, length) : "";
  g_free(text);
  return out;
}

inline DendrelNode *parse(const std::string &document, DendrelParseFlags flags) {
  return dendrel_parse_data(document.data(), static_cast<gssize>(document.size()), flags, nullptr);
}

}  // namespace dendrel_test

#endif
