// The faithful writer (faithful_writer.cpp). Never installed.
#ifndef DENDREL_WRITE_FAITHFUL_WRITER_H
#define DENDREL_WRITE_FAITHFUL_WRITER_H

#include "dendrel.h"

namespace dendrel::write {

// dendrel_write_string() with DENDREL_WRITE_FAITHFUL, after its arguments
// were checked.
char *write_faithful(const DendrelNode *node, DendrelWriteFlags flags, int indent, gsize *length,
                     GError **error) noexcept;

}  // namespace dendrel::write

#endif
