// The serializer's entry for the library's own writers (saving to a file).
// Never installed.
#ifndef DENDREL_WRITE_INTERNAL_H
#define DENDREL_WRITE_INTERNAL_H

#include "dendrel.h"

namespace dendrel::write {

// Builds the text of node and its subtree, exactly as dendrel_get_xml()
// returns it, in one new string that the caller releases with g_free; its
// length without the NUL goes to *length when length is not null. Null for
// a null node. The text holds no NUL of its own: every string written is a C string.
char *serialize(const DendrelNode *node, gsize *length) noexcept;

// dendrel_write_string() without DENDREL_WRITE_FAITHFUL, after its
// arguments were checked, for a node that goes into a text around it (the
// faithful writer's): the DOCTYPE, comments and processing instructions
// around a faithful root are left to that text.
char *write_checked_inside(const DendrelNode *node, DendrelWriteFlags flags, int indent,
                           gsize *length, GError **error) noexcept;

// Replaces the file at path with length bytes of text atomically, exactly
// as dendrel_save_file_full() describes it (a temporary file beside the
// target, flushed, then renamed over it; links followed, permission bits
// kept). False with error set, and path as it was, on any failure.
bool replace_file(const char *path, const char *text, gsize length, GError **error) noexcept;

}  // namespace dendrel::write

#endif
