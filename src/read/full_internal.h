// The reading side of the full variants: parses that report why they failed
// through a GError. Never installed.
#ifndef DENDREL_READ_FULL_INTERNAL_H
#define DENDREL_READ_FULL_INTERNAL_H

#include <cstddef>

#include "read/parse_internal.h"

namespace dendrel::read {

// Parses length bytes at data (only read) and returns the root of a new
// tree; when expat rejects the input or it holds no element, the partial
// tree is released, null returned and error set, if not null, to a
// DENDREL_ERROR whose message is "LINE:COLUMN: expat's description".
DendrelNode *parse_reporting(const char *data, std::size_t length, Mode mode,
                             GError **error) noexcept;

// The mode that the flags of a full variant ask for.
Mode mode_of(DendrelParseFlags flags) noexcept;

// Sets error, if not null, for a parse of data[0, length) that ended with
// status; saw_element tells whether expat reported any start tag.
void set_parse_error(GError **error, const ParseStatus &status, bool saw_element, const char *data,
                     std::size_t length) noexcept;

// Whether the bytes at offset `at` of the input cannot be a character of the
// document's encoding, as far as that can be told: an expat "invalid token"
// there is then an encoding fault rather than a syntax one. Only UTF-8 and
// US-ASCII documents are judged; for others the answer is false.
bool is_invalid_for_encoding(const char *data, std::size_t length, std::size_t at) noexcept;

}  // namespace dendrel::read

#endif
