// A small tree drawn as text for the tests of links, edits and releases:
// "top:0(A:1(A1:2) B:1)", each name with its depth, or with names only,
// "top(A(A1) B)". On the way every link is held against the others, each
// a test failure: each child's parent and depth, the list's back links, and
// the node record's own links (its element in the parent's list, the last
// child). Recursive: for the few nodes a test builds by hand.
#ifndef DENDREL_TESTS_SUPPORT_SHAPE_H
#define DENDREL_TESTS_SUPPORT_SHAPE_H

#include <gtest/gtest.h>

#include <string>

#include "../../src/tree/node_record.h"
#include "dendrel.h"

enum class Depths { shown, left_out };

inline std::string shape(const DendrelNode *node, Depths depths = Depths::shown) {
  std::string out = node->name ? node->name : "?";
  if (depths == Depths::shown) out += ":" + std::to_string(node->depth);
  if (!node->parent) {
    EXPECT_EQ(node->depth, 0) << out;
    EXPECT_EQ(dendrel::tree::self_link(node), nullptr) << out;
  }
  EXPECT_EQ(dendrel::tree::last_child(node), g_list_last(node->children)) << out;
  if (!node->children) return out;
  out += "(";
  const GList *previous = nullptr;
  for (const GList *link = node->children; link; previous = link, link = link->next) {
    auto *child = static_cast<const DendrelNode *>(link->data);
    EXPECT_EQ(link->prev, previous) << out;
    EXPECT_EQ(child->parent, node) << out;
    EXPECT_EQ(child->depth, node->depth + 1) << out;
    EXPECT_EQ(dendrel::tree::self_link(child), link) << out;
    out += (previous ? " " : "") + shape(child, depths);
  }
  return out + ")";
}

#endif
