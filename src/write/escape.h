// Markup escaping, byte for byte as g_markup_escape_text does it: the
// escaping of dendrel_get_xml(). Never installed.
#ifndef DENDREL_WRITE_ESCAPE_H
#define DENDREL_WRITE_ESCAPE_H

#include "write/plain_bytes.h"
#include "write/text_buffer.h"

namespace dendrel::write {

// Appends text, which is not null, from its start, as append_escaped does.
void append_escaped_rest(TextBuffer &out, const char *text) noexcept;

// Appends text escaped for use in markup: & < > ' " become entity
// references, the C0 controls other than tab, LF and CR, DEL and the C1
// controls other than U+0085 become numeric references; all else is copied.
// Like GLib's, the scan looks at every byte on its own, so invalid UTF-8
// hides nothing: a stray lead byte before '<' still leaves "&lt;". A null
// text appends nothing.
//
// The plain head is copied inline, which is all that a short plain string
// needs; anything else goes on out of line from the first byte not yet
// written.
inline void append_escaped(TextBuffer &out, const char *text) noexcept {
  if (!text) return;
  const unsigned char *p =
      copy_plain(out, reinterpret_cast<const unsigned char *>(text), kPlainBytes);
  if (*p) append_escaped_rest(out, reinterpret_cast<const char *>(p));
}

}  // namespace dendrel::write

#endif
