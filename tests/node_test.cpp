#include <gtest/gtest.h>

#include "dendrel.h"

TEST(Node, NewNodeIsEmpty) {
  DendrelNode *node = dendrel_create_node();
  EXPECT_EQ(node->parent, nullptr);
  EXPECT_EQ(node->depth, 0);
  dendrel_free_tree(node);
}
