// The comments and processing instructions of a faithful tree as text,
// for comparing a tree with what its output reads back as.
#ifndef DENDREL_TESTS_SUPPORT_MISC_ITEMS_H
#define DENDREL_TESTS_SUPPORT_MISC_ITEMS_H

#include <glib.h>

#include <string>

#include "dendrel.h"

namespace dendrel_test {

// A list as "kind index target text" lines.
inline std::string shown_items(GList *list) {
  std::string out;
  for (GList *link = list; link; link = link->next) {
    auto *item = static_cast<DendrelMisc *>(link->data);
    out += item->kind == DENDREL_MISC_COMMENT ? "comment " : "pi ";
    out += std::to_string(item->index) + " ";
    if (item->target) out += std::string(item->target) + " ";
    out += "[" + std::string(item->text) + "]\n";
  }
  dendrel_free_misc_list(list);
  return out;
}

// Every element's items, and the document's, in pre-order.
inline std::string all_items(DendrelNode *root) {
  std::string out = "document:\n" + shown_items(dendrel_get_document_misc(root));
  GList *all = dendrel_get_all_tags(root);
  for (GList *link = all; link; link = link->next) {
    auto *node = static_cast<DendrelNode *>(link->data);
    std::string items = shown_items(dendrel_get_misc(node));
    if (!items.empty()) out += std::string(node->name ? node->name : "?") + ":\n" + items;
  }
  g_list_free(all);
  return out;
}

}  // namespace dendrel_test

#endif
