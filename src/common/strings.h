// Copies of strings into GLib memory, for names, values and text, and the
// byte tests they share. Never installed.
#ifndef DENDREL_COMMON_STRINGS_H
#define DENDREL_COMMON_STRINGS_H

#include <glib.h>

#include <cstring>

namespace dendrel::common {

// XML's white space (S): space, tab, line feed, carriage return; not the
// form feed and vertical tab that g_ascii_isspace() also takes. The one set
// of blanks in the library: what a declaration is spaced with and what
// stored text is trimmed of. Of the bytes that a document's text can hold
// (no form feed or vertical tab, which XML forbids and expat rejects) it
// is exactly g_ascii_isspace().
// A table, as g_ascii_isspace() has: one load a byte, where the text's
// trimming tests every byte it passes.
struct XmlSpaces {
  bool of[256];
  constexpr XmlSpaces() noexcept : of() {
    of[static_cast<unsigned char>(' ')] = true;
    of[static_cast<unsigned char>('\t')] = true;
    of[static_cast<unsigned char>('\n')] = true;
    of[static_cast<unsigned char>('\r')] = true;
  }
};
inline constexpr XmlSpaces kXmlSpaces{};

inline bool is_xml_space(char c) noexcept { return kXmlSpaces.of[static_cast<unsigned char>(c)]; }

// The first byte of [begin, end) that is no blank, or end.
inline const char *skip_blanks(const char *begin, const char *end) noexcept {
  while (begin < end && is_xml_space(*begin)) ++begin;
  return begin;
}

// The end of [begin, end) without its blanks at the end.
inline const char *drop_blanks(const char *begin, const char *end) noexcept {
  while (end > begin && is_xml_space(end[-1])) --end;
  return end;
}

// Whether the length bytes at data begin with the prefix_length bytes of
// prefix, which may hold zero bytes.
inline bool starts_with(const char *data, gsize length, const char *prefix,
                        gsize prefix_length) noexcept {
  return length >= prefix_length && std::memcmp(data, prefix, prefix_length) == 0;
}

// Copies the short strings that names and values mostly are without a call
// into the C library: a call costs more than the copy itself.
inline void copy_short(char *to, const char *from, gsize length) noexcept {
  if (length >= 16) {
    std::memcpy(to, from, length);
  } else if (length >= 8) {  // two words that may overlap
    guint64 head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + length - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + length - 8, &tail, 8);
  } else if (length >= 4) {
    guint32 head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + length - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + length - 4, &tail, 4);
  } else {
    for (gsize i = 0; i < length; ++i) to[i] = from[i];
  }
}

// A new NUL-terminated GLib string of the length bytes at bytes, for callers
// that know the length already: one pass where g_strdup makes two.
inline char *copy_bytes(const char *bytes, gsize length) noexcept {
  auto *copy = static_cast<char *>(g_malloc(length + 1));
  copy_short(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

// g_strdup for a string that is not null.
inline char *copy_string(const char *string) noexcept {
  return copy_bytes(string, std::strlen(string));
}

}  // namespace dendrel::common

#endif
