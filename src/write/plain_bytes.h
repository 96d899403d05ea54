// The tables of bytes that the writers copy as they are, and the copy of a
// run of them. Never installed.
#ifndef DENDREL_WRITE_PLAIN_BYTES_H
#define DENDREL_WRITE_PLAIN_BYTES_H

#include <array>

#include "write/text_buffer.h"

namespace dendrel::write {

// ---- The specified escaping (escape.h) ----------------------------------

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

// Bytes that the specified escaping copies unchanged whatever follows them.
inline constexpr std::array<bool, 256> kPlainBytes = make_plain_bytes();

// ---- The checked writer -------------------------------------------------

// Bytes that text and attribute values copy unchanged; everything else
// takes the slow path of its scan.
constexpr std::array<bool, 256> make_text_plain() {
  std::array<bool, 256> table{};
  for (unsigned c = 0x20; c < 0x80; ++c) table[c] = true;
  table['&'] = table['<'] = table['>'] = false;
  table['\t'] = table['\n'] = true;
  return table;
}
constexpr std::array<bool, 256> make_value_plain() {
  std::array<bool, 256> table{};
  for (unsigned c = 0x20; c < 0x7f; ++c) table[c] = true;
  for (unsigned char c : {'&', '<', '>', '\'', '"'}) table[c] = false;
  return table;
}
// The ASCII bytes of NCNames: those that a name is copied through without
// a look at its classes, and those that may begin one (all of them but
// digits, '-' and '.').
constexpr std::array<bool, 256> make_ncname_bytes(bool start) {
  std::array<bool, 256> table{};
  for (unsigned c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (unsigned c = 'A'; c <= 'Z'; ++c) table[c] = true;
  table['_'] = true;
  if (start) return table;
  for (unsigned c = '0'; c <= '9'; ++c) table[c] = true;
  table['-'] = table['.'] = true;
  return table;
}
inline constexpr std::array<bool, 256> kNCNameBytes = make_ncname_bytes(false);
inline constexpr std::array<bool, 256> kNCNameStartBytes = make_ncname_bytes(true);
inline constexpr std::array<bool, 256> kTextPlain = make_text_plain();
inline constexpr std::array<bool, 256> kValuePlain = make_value_plain();

// ---- Copying ------------------------------------------------------------

// Copies the bytes from p on that table marks plain and returns the first
// one it does not (the NUL at the latest, which no table marks plain). The
// first block is copied while it is scanned, which is all that most names
// and values need; a longer run is scanned first and copied in one piece.
[[gnu::always_inline]] inline const unsigned char *copy_plain(
    TextBuffer &out, const unsigned char *p, const std::array<bool, 256> &table) noexcept {
  constexpr gsize kBlock = 16;
  char *to = out.room(kBlock);
  for (gsize i = 0; i < kBlock; ++i) {
    unsigned char byte = p[i];
    if (!table[byte]) {
      out.commit(to + i);
      return p + i;
    }
    to[i] = static_cast<char>(byte);
  }
  out.commit(to + kBlock);
  const unsigned char *run = p + kBlock, *end = run;
  while (table[*end]) ++end;
  out.append(reinterpret_cast<const char *>(run), static_cast<gsize>(end - run));
  return end;
}

}  // namespace dendrel::write

#endif
