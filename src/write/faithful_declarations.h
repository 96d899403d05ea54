// What a faithful document's DTD declared, as its writer needs it
// (faithful_declarations.cpp). Never installed.
#ifndef DENDREL_WRITE_FAITHFUL_DECLARATIONS_H
#define DENDREL_WRITE_FAITHFUL_DECLARATIONS_H

#include "tree/faithful.h"

namespace dendrel::write {

// Fills doc's entities, tokenized and defaults from the declarations of its
// prolog, once for the document, whatever threads ask; the prolog ends at
// root_start, the offset of the root's start tag.
void read_declarations(tree::FaithfulDoc *doc, gsize root_start) noexcept;

}  // namespace dendrel::write

#endif
