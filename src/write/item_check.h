// Whether a comment or processing instruction that the caller added reads
// back as it is: the one judgement of both writers, each of which words its
// error its own way. Never installed.
#ifndef DENDREL_WRITE_ITEM_CHECK_H
#define DENDREL_WRITE_ITEM_CHECK_H

#include "tree/faithful_edits.h"
#include "write/name_checker.h"

namespace dendrel::write {

// Why item cannot be written as it is ("holds \"--\"", ...), or null when
// it can. A null text counts as "". namespaces: the document was read in
// namespace mode, where a target must have no colon.
const char *item_fault(const tree::AddedMisc &item, NameChecker &names, bool namespaces) noexcept;

}  // namespace dendrel::write

#endif
