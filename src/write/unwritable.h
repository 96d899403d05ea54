// Reporting a tree that the checked writer cannot write. Never installed.
#ifndef DENDREL_WRITE_UNWRITABLE_H
#define DENDREL_WRITE_UNWRITABLE_H

#include "dendrel.h"

namespace dendrel::write {

// Sets error, if not null, to DENDREL_ERROR_UNWRITABLE with the message
// "PATH: DESCRIPTION", PATH naming node by its steps from top (node is top
// or below it, found through the parent links).
void set_unwritable(GError **error, const DendrelNode *top, const DendrelNode *node,
                    const char *format, ...) noexcept G_GNUC_PRINTF(4, 5);

// The string in double quotes for a message, in valid UTF-8 whatever it
// holds: invalid bytes and controls become \xNN, quotes and backslashes get
// a backslash. Released with g_free.
char *quote(const char *string) noexcept;

// The same for the first length bytes of string.
char *quote_bytes(const char *string, gsize length) noexcept;

}  // namespace dendrel::write

#endif
