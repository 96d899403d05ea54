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
// positions as for TreeParse.
DendrelNode *parse_reporting(const char *data, std::size_t length, Mode mode, bool positions,
                             GError **error) noexcept;

// The mode that the flags of a full variant ask for.
Mode mode_of(DendrelParseFlags flags) noexcept;

// Whether the flags ask for each node's position.
bool positions_of(DendrelParseFlags flags) noexcept;

// Sets error, if not null, for a parse of data[0, length) that ended with
// status; saw_element tells whether expat reported any start tag.
void set_parse_error(GError **error, const ParseStatus &status, bool saw_element, const char *data,
                     std::size_t length) noexcept;

// The same for a parse whose bytes the caller judged itself: bad_bytes
// tells whether expat stopped on bytes that cannot be a character of the
// document's encoding (see is_invalid_for_encoding).
void set_parse_error(GError **error, const ParseStatus &status, bool saw_element,
                     bool bad_bytes) noexcept;

// Whether the bytes at offset `at` of the input cannot be a character of the
// document's encoding, as far as that can be told: an expat "invalid token"
// there is then an encoding fault rather than a syntax one. Only UTF-8 and
// US-ASCII documents are judged; for others the answer is false.
bool is_invalid_for_encoding(const char *data, std::size_t length, std::size_t at) noexcept;

// The same judgement from parts of the document: head, its first
// head_length bytes, which hold at least everything up to the end of its
// XML declaration (the first "?>"), and the `available` bytes from offset
// `at` on (four are enough).
bool is_invalid_for_encoding(const char *head, std::size_t head_length, const char *bytes,
                             std::size_t available) noexcept;

// Reads fd from its current offset to its end into parse, straight into
// expat's buffer, and parses the bytes exactly as feed() parses the same
// bytes held in memory, final piece included. size_hint is the size the
// file was said to have; a file that proves longer or shorter is read to
// its end all the same. Returns 0, or the errno of a read that failed: the
// file is read to its end even after expat has stopped, so that a failed
// read is always seen.
int feed_stream(TreeParse &parse, int fd, std::size_t size_hint) noexcept;

// Sets error, if not null, in G_FILE_ERROR with the code errno value code
// gives: "PATH: what: the system's description", or "PATH: what" alone.
void set_file_error(GError **error, int code, const char *path, const char *what,
                    bool with_description = true) noexcept;

}  // namespace dendrel::read

#endif
