// Building small trees by hand in the tests of links and edits.
#ifndef DENDREL_TESTS_SUPPORT_BUILDING_H
#define DENDREL_TESTS_SUPPORT_BUILDING_H

#include "dendrel.h"

// A new node with that name, belonging to the caller.
inline DendrelNode *named(const char *name) {
  DendrelNode *node = dendrel_create_node();
  dendrel_set_name(node, name);
  return node;
}

// A new node with that name, appended to parent's children.
inline DendrelNode *child_of(DendrelNode *parent, const char *name) {
  DendrelNode *child = named(name);
  dendrel_add_child(parent, child);
  return child;
}

#endif
