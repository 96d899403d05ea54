// What the first bytes of a document say of its encoding: its byte-order
// mark, or the layout of its first characters, and its XML declaration. The
// one reader of these for the line counter, the encoding check and the
// transcoder. Never installed.
#ifndef DENDREL_READ_DECLARATION_H
#define DENDREL_READ_DECLARATION_H

#include <cstddef>

namespace dendrel::read {

// A document's byte-order mark, or for one without, what the layout of its
// first bytes gives away: '<' written in four bytes, or a zero byte among
// the first two (UTF-16 or a UTF-32 order of its own).
enum class Mark { none, utf8, utf16, utf32be, utf32le };

// One pseudo-attribute of a declaration, NAME Eq 'VALUE', its value read
// up to the matching quote whatever it holds: expat judges the values.
struct PseudoAttribute {
  const char *name = nullptr;
  std::size_t name_length = 0;
  const char *value = nullptr;
  std::size_t value_length = 0;
  const char *end = nullptr;  // just past the closing quote

  bool is(const char *wanted) const noexcept;        // the name, exactly
  bool value_is(const char *wanted) const noexcept;  // ASCII case-blind, as expat
};

struct Declaration {
  Mark mark = Mark::none;
  // "<?xml" and XML white space open the document, after a UTF-8 mark if
  // any: the bytes from `start` on are its declaration.
  bool present = false;
  const char *start = nullptr;
  const char *close = nullptr;  // its first "?>", when the bytes reach it
  // The pseudo-attributes in order, as far as each follows white space and
  // has the form above; `clean` when that form goes on up to the "?>".
  static constexpr int kMaxAttributes = 3;
  PseudoAttribute attributes[kMaxAttributes];
  int count = 0;
  bool clean = false;

  // The first pseudo-attribute named encoding that the reading met; else,
  // in a declaration out of shape (which expat rejects, but whose faults are
  // still judged in the encoding it names), the first "encoding" in it that
  // reads as one; else one with no value.
  PseudoAttribute encoding() const noexcept;
  // The encoding in its place right after the version, followed by white
  // space or the "?>", or null: the one a transcoder may blank out.
  const PseudoAttribute *encoding_in_place() const noexcept;
};

// Reads the mark and the declaration of the document whose first length
// bytes are at data (the whole document or only its head); the pointers
// point into data.
Declaration read_declaration(const char *data, std::size_t length) noexcept;

// The encoding in which expat reads a document that begins with these
// bytes, when it is given none: a UTF-16 or UTF-32 mark or layout first,
// then the declaration's encoding, UTF-8 without one. `unknown` for a
// declaration that names no encoding and does not read cleanly up to its
// "?>" (or has none in the bytes given).
enum class ExpatEncoding { utf8, us_ascii, other, unknown };
ExpatEncoding expat_encoding(const char *data, std::size_t length) noexcept;

}  // namespace dendrel::read

#endif
