// The forms of text and attribute values in the checked writer. Never
// installed.
#ifndef DENDREL_WRITE_TEXT_FORMS_H
#define DENDREL_WRITE_TEXT_FORMS_H

#include <cstring>

#include "write/plain_bytes.h"
#include "write/text_buffer.h"
#include "write/text_scan.h"
#include "write/xml_chars.h"

namespace dendrel::write {

// Appends text as the text of an element, for the default text model or,
// with whole_runs, for a reader of whole text runs (text_forms.cpp says
// how); a fault when no form gives it back. append_text_rest goes on from
// p, the first byte of the text that start begins that is not copied as it
// is; append_text copies the plain head inline, which is all that most
// texts are.
Fault append_text_rest(TextBuffer &out, const unsigned char *start, const unsigned char *p,
                       const unsigned char *end, bool whole_runs) noexcept;

[[gnu::always_inline]] inline Fault append_text(TextBuffer &out, const char *text,
                                                bool whole_runs) noexcept {
  auto start = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *end = start + std::strlen(text);
  const unsigned char *p = copy_text_run(out, start, end);
  if (p == end) return Fault{};
  return append_text_rest(out, start, p, end, whole_runs);
}

// Appends value as an attribute value: escaped as dendrel_get_xml() does,
// and tab, line feed and carriage return as references, which a parser
// would turn into spaces otherwise. As with text, the rest after a plain
// head goes out of line.
Fault append_value_rest(TextBuffer &out, const unsigned char *p) noexcept;

[[gnu::always_inline]] inline Fault append_value(TextBuffer &out, const char *value) noexcept {
  const unsigned char *p =
      copy_plain(out, reinterpret_cast<const unsigned char *>(value), kValuePlain);
  if (!*p) return Fault{};
  return append_value_rest(out, p);
}

}  // namespace dendrel::write

#endif
