// What the path tests read and compare: a document parsed into an owned
// tree, and a list of nodes as their ids.
#ifndef DENDREL_TESTS_SUPPORT_PATH_RESULTS_H
#define DENDREL_TESTS_SUPPORT_PATH_RESULTS_H

#include <gtest/gtest.h>

#include <string>

#include "dendrel.h"
#include "support/owners.h"

inline Tree parse(const std::string &xml, DendrelParseFlags flags = DENDREL_PARSE_DEFAULT) {
  GError *error = nullptr;
  Tree tree(dendrel_parse_data(xml.data(), static_cast<gssize>(xml.size()), flags, &error));
  EXPECT_TRUE(tree) << (error ? error->message : "");
  if (error) g_error_free(error);
  return tree;
}

// The nodes of a list as their id attributes (their names when they have
// none), separated by spaces.
inline std::string ids(GList *nodes) {
  std::string out;
  for (GList *link = nodes; link; link = link->next) {
    auto *node = static_cast<DendrelNode *>(link->data);
    const char *id = dendrel_get_attribute_value(node, "id");
    out += (out.empty() ? "" : " ") + std::string(id ? id : node->name ? node->name : "?");
  }
  return out;
}

#endif
