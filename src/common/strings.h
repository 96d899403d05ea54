// Copies of strings into GLib memory, for names, values and text, and the
// byte tests they share. Never installed.
#ifndef DENDREL_COMMON_STRINGS_H
#define DENDREL_COMMON_STRINGS_H

#include <glib.h>

#include <cstring>

namespace dendrel::common {

// XML's white space (S): space, tab, line feed, carriage return; not the
// form feed and vertical tab that g_ascii_isspace() also takes.
inline bool is_xml_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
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
