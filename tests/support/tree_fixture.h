// The small tree most walk and search tests run on:
//
//   root "doc"
//   +-- A "section"
//   |   +-- A1 "item" id=x
//   |   |   +-- A11 "item"
//   |   +-- A2 "item" id=y
//   +-- B "section" id=x
//       +-- B1 "item" id=x
//
// Every node carries a label ("root", "A", "A1", ...) so that visiting orders
// can be compared as strings; nodes a test adds get labels of their own.
#ifndef DENDREL_TESTS_SUPPORT_TREE_FIXTURE_H
#define DENDREL_TESTS_SUPPORT_TREE_FIXTURE_H

#include <map>
#include <string>
#include <vector>

#include "dendrel.h"

class TreeT {
 public:
  TreeT() {
    root = make("root", "doc");
    a = add(root, "A", "section");
    a1 = add(a, "A1", "item");
    a11 = add(a1, "A11", "item");
    a2 = add(a, "A2", "item");
    b = add(root, "B", "section");
    b1 = add(b, "B1", "item");
    dendrel_add_attribute(a1, "id", "x");
    dendrel_add_attribute(a2, "id", "y");
    dendrel_add_attribute(b, "id", "x");
    dendrel_add_attribute(b1, "id", "x");
  }
  TreeT(const TreeT &) = delete;
  TreeT &operator=(const TreeT &) = delete;
  ~TreeT() {
    for (DendrelNode *top : tops_) dendrel_free_tree(top);
  }

  // A new top node; released with the fixture unless linked beneath another.
  DendrelNode *make(const std::string &label, const char *name = nullptr) {
    DendrelNode *node = dendrel_create_node();
    dendrel_set_name(node, name);
    labels_[node] = label;
    tops_.push_back(node);
    return node;
  }

  DendrelNode *add(DendrelNode *parent, const std::string &label, const char *name = nullptr) {
    DendrelNode *node = make(label, name);
    tops_.pop_back();
    dendrel_add_child(parent, node);
    return node;
  }

  // Unlinks a node and keeps it to be released as a tree of its own.
  void unlink(DendrelNode *node) {
    dendrel_unlink_node(node);
    tops_.push_back(node);
  }

  // Releases a linked node with its subtree, forgetting their labels: a node
  // made later may reuse an address.
  void remove(DendrelNode *node) {
    GList *gone = dendrel_get_all_tags(node);
    for (GList *link = gone; link; link = link->next)
      labels_.erase(static_cast<DendrelNode *>(link->data));
    g_list_free(gone);
    dendrel_remove_node(node);
  }

  DendrelNode *by_label(const std::string &label) const {
    for (const auto &[node, name] : labels_)
      if (name == label) return const_cast<DendrelNode *>(node);
    return nullptr;
  }

  std::string label(const void *node) const {
    auto found = labels_.find(static_cast<const DendrelNode *>(node));
    return found == labels_.end() ? "?" : found->second;
  }

  // "root A A1" for a list of nodes; "" for the empty list.
  std::string labels(const GList *list) const {
    std::string out;
    for (const GList *link = list; link; link = link->next)
      out += (out.empty() ? "" : " ") + label(link->data);
    return out;
  }

  DendrelNode *root, *a, *a1, *a11, *a2, *b, *b1;

 private:
  std::map<const DendrelNode *, std::string> labels_;
  std::vector<DendrelNode *> tops_;
};

// True when every element's prev link points back at the one before it, as
// g_list_* functions that walk backwards rely on.
inline bool well_linked(const GList *list) {
  const GList *before = nullptr;
  for (const GList *link = list; link; before = link, link = link->next)
    if (link->prev != before) return false;
  return true;
}

#endif
