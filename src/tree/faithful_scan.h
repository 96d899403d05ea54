// Scanning the source of a faithful document, which expat accepted, so
// that every construct in it is whole. Never installed.
#ifndef DENDREL_TREE_FAITHFUL_SCAN_H
#define DENDREL_TREE_FAITHFUL_SCAN_H

#include <cstring>

#include <glib.h>

namespace dendrel::tree::scan {

enum class Markup { comment, pi, cdata, end_tag, start_tag };

inline Markup markup_at(const char *s, gsize at) noexcept {
  if (s[at + 1] == '/') return Markup::end_tag;
  if (s[at + 1] == '?') return Markup::pi;
  if (s[at + 1] == '!') return s[at + 2] == '-' ? Markup::comment : Markup::cdata;
  return Markup::start_tag;
}

inline gsize find_after(const char *s, gsize at, const char *what) noexcept {
  return static_cast<gsize>(std::strstr(s + at, what) - s) + std::strlen(what);
}

// Just past the start tag that begins at `at`, whose quotes may hold '>'.
inline gsize start_tag_end(const char *s, gsize at) noexcept {
  for (gsize p = at + 1;; ++p) {
    if (s[p] == '>') return p + 1;
    if (s[p] == '"' || s[p] == '\'') p = static_cast<gsize>(std::strchr(s + p + 1, s[p]) - s);
  }
}

inline gsize markup_end(const char *s, gsize at, Markup kind) noexcept {
  switch (kind) {
    case Markup::comment:
      return find_after(s, at + 4, "-->");
    case Markup::pi:
      return find_after(s, at + 2, "?>");
    case Markup::cdata:
      return find_after(s, at + 9, "]]>");
    case Markup::end_tag:
      return static_cast<gsize>(std::strchr(s + at, '>') - s) + 1;
    case Markup::start_tag:
      return start_tag_end(s, at);
  }
  return at + 1;
}

// Just past the element whose start tag begins at `at`, by counting tags.
inline gsize element_end(const char *s, gsize at) noexcept {
  gsize p = start_tag_end(s, at);
  if (s[p - 2] == '/') return p;
  gsize depth = 1;
  for (;;) {
    p = static_cast<gsize>(std::strchr(s + p, '<') - s);
    Markup kind = markup_at(s, p);
    gsize end = markup_end(s, p, kind);
    if (kind == Markup::start_tag && s[end - 2] != '/') ++depth;
    if (kind == Markup::end_tag && --depth == 0) return end;
    p = end;
  }
}

// The end of the run of character data from `from`, which goes on past
// comments, instructions and CDATA sections: the next tag, or limit.
inline gsize run_end(const char *s, gsize from, gsize limit) noexcept {
  gsize p = from;
  while (p < limit) {
    const void *found = std::memchr(s + p, '<', limit - p);
    if (!found) return limit;
    p = static_cast<gsize>(static_cast<const char *>(found) - s);
    Markup kind = markup_at(s, p);
    if (kind == Markup::start_tag || kind == Markup::end_tag) return p;
    p = markup_end(s, p, kind);
  }
  return limit;
}

// A removed construct that stood on a line of its own takes the line with
// it: the blanks before it, back to the line feed, and the line feed go
// from what was written so far.
inline void take_line(GString *out) noexcept {
  gsize cut = out->len;
  while (cut > 0 && (out->str[cut - 1] == ' ' || out->str[cut - 1] == '\t')) --cut;
  if (cut > 0 && out->str[cut - 1] == '\n') {
    --cut;
    if (cut > 0 && out->str[cut - 1] == '\r') --cut;
    g_string_truncate(out, cut);
  }
}

}  // namespace dendrel::tree::scan

#endif
