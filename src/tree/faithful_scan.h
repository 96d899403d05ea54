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

// Just past the quoted string that opens at `at`.
inline gsize quoted_end(const char *s, gsize at) noexcept {
  return static_cast<gsize>(std::strchr(s + at + 1, s[at]) - s) + 1;
}

// Just past the start tag that begins at `at`, whose quotes may hold '>'.
// strcspn takes the stretches between quotes at the library's pace.
inline gsize start_tag_end(const char *s, gsize at) noexcept {
  gsize p = at + 1;
  for (;;) {
    p += std::strcspn(s + p, ">\"'");
    if (s[p] == '>') return p + 1;
    p = quoted_end(s, p);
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

// Just past the DOCTYPE declaration at `at`, past its internal subset,
// whose declarations may quote '>' and ']' and whose comments and
// instructions may hold anything. A ']' outside quotes and those is the
// subset's end, as a well-formed document has it.
inline gsize doctype_end(const char *s, gsize at) noexcept {
  bool subset = false;
  for (gsize p = at + 9;;) {
    char c = s[p];
    if (c == '"' || c == '\'') {
      p = quoted_end(s, p);
    } else if (subset && c == '<' && std::strncmp(s + p, "<!--", 4) == 0) {
      p = find_after(s, p + 4, "-->");
    } else if (subset && c == '<' && s[p + 1] == '?') {
      p = find_after(s, p + 2, "?>");
    } else if (c == '>' && !subset) {
      return p + 1;
    } else {
      if (c == '[') subset = true;
      if (c == ']') subset = false;
      ++p;
    }
  }
}

// Appends [p, end) with its line ends as a parser reports them: CR LF and
// a CR alone as a line feed.
inline void append_normalized(GString *out, const char *p, const char *end) noexcept {
  for (; p < end; ++p) {
    if (*p == '\r') {
      g_string_append_c(out, '\n');
      if (p + 1 < end && p[1] == '\n') ++p;
    } else {
      g_string_append_c(out, *p);
    }
  }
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
