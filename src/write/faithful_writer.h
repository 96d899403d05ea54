// The faithful writer (faithful_writer.cpp). Never installed.
#ifndef DENDREL_WRITE_FAITHFUL_WRITER_H
#define DENDREL_WRITE_FAITHFUL_WRITER_H

#include "dendrel.h"

namespace dendrel::write {

// dendrel_write_string() with DENDREL_WRITE_FAITHFUL, after its arguments
// were checked.
char *write_faithful(const DendrelNode *node, DendrelWriteFlags flags, int indent, gsize *length,
                     GError **error) noexcept;

// Whether node stands in a faithful source with its character data as it
// was read: its text unchanged and, where text stood among its children,
// every child read there still there and in its order, so that the runs of
// the source read back as its text.
bool runs_as_read(const DendrelNode *node) noexcept;

}  // namespace dendrel::write

#endif
