// How the full variants of the reading functions say why a parse failed:
// expat's verdict turned into a DENDREL_ERROR. Never installed.
#ifndef DENDREL_READ_ERRORS_H
#define DENDREL_READ_ERRORS_H

#include <cstddef>

#include "read/driver.h"

namespace dendrel::read {

// Sets error, if not null, for a parse of data[0, length) that ended with
// status; saw_element tells whether expat reported any start tag.
void set_parse_error(GError **error, const ParseStatus &status, bool saw_element, const char *data,
                     std::size_t length) noexcept;

// The same for a parse whose bytes the caller judged itself: bad_bytes
// tells whether expat stopped on bytes that cannot be a character of the
// document's encoding (see is_invalid_for_encoding).
void set_parse_error(GError **error, const ParseStatus &status, bool saw_element,
                     bool bad_bytes) noexcept;

}  // namespace dendrel::read

#endif
