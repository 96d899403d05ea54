// What XML 1.0 allows in a document, judged on UTF-8 bytes: the characters
// of a string, and the characters of names. Never installed.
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

// Judges names as XML Names (with a colon allowed) or NCNames (without):
// by the fifth edition's classes, and a name that is not all ASCII also by
// the parser that reads it back, since expat keeps the older classes of the
// fourth edition. Its verdicts on such names are kept for the life of the
// object, so a document's few distinct names cost one parse each.
class NameChecker {
 public:
  NameChecker() = default;
  NameChecker(const NameChecker &) = delete;
  NameChecker &operator=(const NameChecker &) = delete;
  ~NameChecker();

  // Whether name, which is not null, is good; *length receives the byte
  // count of a good name and *colon the offset of its first colon, or -1.
  bool check(const char *name, bool with_colon, gsize *length, gssize *colon) noexcept;

  // Whether name is a QName of the namespace rules: an NCName, or two
  // joined by one colon. *length as for check().
  bool check_qname(const char *name, gsize *length) noexcept;

 private:
  bool check_beyond_ascii(const char *name, bool with_colon, gsize *length,
                          gssize *colon) noexcept;
  bool parser_accepts(const char *name, gsize length) noexcept;

  GHashTable *accepted_ = nullptr;  // non-ASCII names expat took, owned
};

}  // namespace dendrel::write

#endif
