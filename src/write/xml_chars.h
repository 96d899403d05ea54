// What XML 1.0 allows in a document, judged on UTF-8 bytes, and what the
// checked writer found wrong with a string. Never installed.
#ifndef DENDREL_WRITE_XML_CHARS_H
#define DENDREL_WRITE_XML_CHARS_H

#include <glib.h>

namespace dendrel::write {

// Decodes the UTF-8 sequence that starts at p, a byte of 0x80 or more in a
// NUL-terminated string, into *code, and returns its length; 0 when the
// bytes are no well-formed UTF-8 (overlong forms, surrogates and code
// points past U+10FFFF included). Never reads past the NUL: a continuation
// byte is checked before the next one is looked at.
inline unsigned decode_utf8(const unsigned char *p, gunichar *code) noexcept {
  unsigned char lead = p[0];
  auto continuation = [](unsigned char byte) { return (byte & 0xc0) == 0x80; };
  if (lead < 0xc2) return 0;
  if (lead < 0xe0) {
    if (!continuation(p[1])) return 0;
    *code = (gunichar{lead} & 0x1f) << 6 | (p[1] & 0x3f);
    return 2;
  }
  if (lead < 0xf0) {
    if (!continuation(p[1]) || !continuation(p[2])) return 0;
    gunichar c = (gunichar{lead} & 0x0f) << 12 | gunichar{p[1] & 0x3fu} << 6 | (p[2] & 0x3f);
    if (c < 0x800 || (c >= 0xd800 && c <= 0xdfff)) return 0;
    *code = c;
    return 3;
  }
  if (lead < 0xf5) {
    if (!continuation(p[1]) || !continuation(p[2]) || !continuation(p[3])) return 0;
    gunichar c = (gunichar{lead} & 0x07) << 18 | gunichar{p[1] & 0x3fu} << 12 |
                 gunichar{p[2] & 0x3fu} << 6 | (p[3] & 0x3f);
    if (c < 0x10000 || c > 0x10ffff) return 0;
    *code = c;
    return 4;
  }
  return 0;
}

// XML 1.0's Char, for code points of U+0080 and above (which decode_utf8
// gives): everything but U+FFFE and U+FFFF.
inline bool is_xml_char_above_ascii(gunichar code) noexcept {
  return code != 0xfffe && code != 0xffff;
}

// The C0 controls that XML 1.0 excludes everywhere, even as references.
inline bool is_excluded_control(unsigned char byte) noexcept {
  return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

// What is wrong with a string, if anything. The last two are texts that
// the default text model would read back cut into pieces: a carriage
// return (a blank piece of its own, or a line feed), and a line with & or
// < that no CDATA section holds whole, since expat starts a piece at every
// ']' of one; "]]>" outside a CDATA section is a reference that cuts too.
struct Fault {
  enum Kind { none, utf8, excluded, carriage_return, cut_line } kind = none;
  gunichar code = 0;
  gsize line = 0;  // 1-based, for the last two
};

// The end of a message on fault, for "the text", "the value of attribute
// \"v\"" and the like: "is not valid UTF-8". Released with g_free.
char *describe(const Fault &fault) noexcept;

// A fault of kind at p in the text that begins at start, with its line.
Fault fault_at(Fault::Kind kind, const unsigned char *start, const unsigned char *p) noexcept;

// Checks the character at p (0x80 or more) and returns its length; 0 with
// *fault set when it is none XML allows.
inline unsigned check_above_ascii(const unsigned char *p, gunichar *code, Fault *fault) noexcept {
  unsigned n = decode_utf8(p, code);
  if (!n) {
    fault->kind = Fault::utf8;
    return 0;
  }
  if (!is_xml_char_above_ascii(*code)) {
    fault->kind = Fault::excluded;
    fault->code = *code;
    return 0;
  }
  return n;
}

}  // namespace dendrel::write

#endif
