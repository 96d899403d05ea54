// A tree as text, every field of every node and the node record's optional
// parts (position, namespace declarations), for comparing the trees that
// two ways of reading give: the one thread and the two-thread readers
// (fuzz/both_paths.h), one call and pieces (tests/pieces_test.cpp).
#ifndef DENDREL_TESTS_SUPPORT_DESCRIBE_TREE_H
#define DENDREL_TESTS_SUPPORT_DESCRIBE_TREE_H

#include <glib.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../src/tree/node_record.h"
#include "dendrel.h"

namespace dendrel_test {

inline void put_field(std::string &out, const char *field) {
  if (!field) {
    out += "-";
    return;
  }
  out += std::to_string(std::strlen(field)) + ":" + field;
}

// Every field of every node in pre-order, a line a node, the links checked
// on the way (each child points back to its parent, depths count from the
// top); a null tree is "(no tree)".
inline std::string describe_tree(const DendrelNode *top) {
  if (!top) return "(no tree)";
  std::string out;
  std::vector<const DendrelNode *> pending{top}, children;
  while (!pending.empty()) {
    const DendrelNode *node = pending.back();
    pending.pop_back();
    out += "[" + std::to_string(node->depth) + " ";
    put_field(out, node->name);
    out += " ";
    put_field(out, node->namespace_uri);
    out += " ";
    put_field(out, node->text);
    for (GList *link = node->attributes; link; link = link->next) {
      auto *attribute = static_cast<const DendrelAttribute *>(link->data);
      out += " @";
      put_field(out, attribute->name);
      out += "=";
      put_field(out, attribute->value);
    }
    if (const dendrel::tree::Position *position = dendrel::tree::position_of(node))
      out += " at " + std::to_string(position->line) + ":" + std::to_string(position->column);
    if (char **const *declared = dendrel::tree::namespaces_of(node)) {
      out += " xmlns";
      for (char **pair = *declared; pair && *pair; ++pair) {
        out += " ";
        put_field(out, *pair);
      }
    }
    out += " children " + std::to_string(g_list_length(node->children)) + "]\n";
    children.clear();
    for (GList *link = node->children; link; link = link->next) {
      auto *child = static_cast<const DendrelNode *>(link->data);
      if (child->parent != node || child->depth != node->depth + 1) out += "(bad link)";
      children.push_back(child);
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  }
  return out;
}

}  // namespace dendrel_test

#endif
