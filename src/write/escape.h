// Markup escaping, byte for byte as g_markup_escape_text does it.
#ifndef DENDREL_WRITE_ESCAPE_H
#define DENDREL_WRITE_ESCAPE_H

#include "write/text_buffer.h"

namespace dendrel::write {

// Appends text escaped for use in markup: & < > ' " become entity
// references, the C0 controls other than tab, LF and CR, DEL and the C1
// controls other than U+0085 become numeric references; all else is copied.
// Like GLib's, the scan looks at every byte on its own, so invalid UTF-8
// hides nothing: a stray lead byte before '<' still leaves "&lt;". A null
// text appends nothing.
void append_escaped(TextBuffer &out, const char *text) noexcept;

}  // namespace dendrel::write

#endif
