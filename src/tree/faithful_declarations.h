// What a faithful document's DTD declared, as its writer needs it
// (faithful_declarations.cpp). Never installed.
#ifndef DENDREL_TREE_FAITHFUL_DECLARATIONS_H
#define DENDREL_TREE_FAITHFUL_DECLARATIONS_H

#include "tree/faithful.h"

namespace dendrel::tree {

// Fills doc's entities, tokenized and defaults from the declarations of its
// prolog, once for the document, whatever threads ask (under doc's lock); the prolog ends at
// root_start, the offset of the root's start tag.
void read_declarations(FaithfulDoc *doc, gsize root_start) noexcept;

}  // namespace dendrel::tree

#endif
