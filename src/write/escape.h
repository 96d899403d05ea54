// Markup escaping, byte for byte as g_markup_escape_text does it.
#ifndef DENDREL_WRITE_ESCAPE_H
#define DENDREL_WRITE_ESCAPE_H

#include <array>

#include "write/text_buffer.h"

namespace dendrel::write {

// The C0 controls other than tab, LF and CR, and DEL: written as numeric
// references.
constexpr bool is_escaped_control(unsigned c) {
  return (c >= 0x01 && c <= 0x08) || c == 0x0b || c == 0x0c || (c >= 0x0e && c <= 0x1f) ||
         c == 0x7f;
}

constexpr std::array<bool, 256> make_plain_bytes() {
  std::array<bool, 256> table{};
  for (unsigned c = 1; c < 256; ++c) table[c] = c >= 0x80 || !is_escaped_control(c);
  for (unsigned char c : {'&', '<', '>', '\'', '"'}) table[c] = false;
  table[0xc2] = false;  // may lead a C1 control
  return table;
}

// Bytes copied unchanged whatever follows them. The NUL is not plain, so a
// run stops there.
inline constexpr std::array<bool, 256> kPlainBytes = make_plain_bytes();

// How many bytes the inline path copies before it hands over: most names
// and values are shorter, so they never leave it.
inline constexpr gsize kInlineBytes = 16;

// Appends text, which is not null, from its start, as append_escaped does.
void append_escaped_rest(TextBuffer &out, const char *text) noexcept;

// Appends text escaped for use in markup: & < > ' " become entity
// references, the C0 controls other than tab, LF and CR, DEL and the C1
// controls other than U+0085 become numeric references; all else is copied.
// Like GLib's, the scan looks at every byte on its own, so invalid UTF-8
// hides nothing: a stray lead byte before '<' still leaves "&lt;". A null
// text appends nothing.
//
// Copies while it scans, up to kInlineBytes, which is all that a short
// plain string needs; anything else goes on out of line from the first
// byte not yet written.
inline void append_escaped(TextBuffer &out, const char *text) noexcept {
  if (!text) return;
  char *to = out.room(kInlineBytes);
  auto from = reinterpret_cast<const unsigned char *>(text);
  for (gsize i = 0; i < kInlineBytes; ++i) {
    unsigned char byte = from[i];
    if (!kPlainBytes[byte]) {
      out.commit(to + i);
      if (byte) append_escaped_rest(out, text + i);
      return;
    }
    to[i] = static_cast<char>(byte);
  }
  out.commit(to + kInlineBytes);
  append_escaped_rest(out, text + kInlineBytes);
}

}  // namespace dendrel::write

#endif
