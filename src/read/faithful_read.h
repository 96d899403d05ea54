// The faithful read's entry (faithful_read.cpp). Never installed.
#ifndef DENDREL_READ_FAITHFUL_READ_H
#define DENDREL_READ_FAITHFUL_READ_H

#include <cstddef>

#include "read/driver.h"

namespace dendrel::read {

// parse_any_encoding() for options.faithful: the document is copied (or
// converted to UTF-8) into a store that the tree's elements share.
DendrelNode *parse_faithful(const char *data, std::size_t length, Mode mode,
                            const ReadOptions &options, GError **error) noexcept;

// The same for data from g_malloc() with room for a byte past length, which
// the store takes as its source where it needs no conversion (*data is then
// null), instead of a copy; else *data stays the caller's.
DendrelNode *parse_faithful_taking(char **data, std::size_t length, Mode mode,
                                   const ReadOptions &options, GError **error) noexcept;

}  // namespace dendrel::read

#endif
