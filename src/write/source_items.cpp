// Reading the items of a faithful source. Each call costs the length of the
// item it returns.
#include "write/source_items.h"

#include <cstring>

namespace dendrel::write {
namespace {

gsize after(const char *s, gsize at, const char *what) noexcept {
  return static_cast<gsize>(std::strstr(s + at, what) - s) + std::strlen(what);
}

// Past a quoted string that opens at `at`.
gsize after_quoted(const char *s, gsize at) noexcept {
  return static_cast<gsize>(std::strchr(s + at + 1, s[at]) - s) + 1;
}

// Just past the DOCTYPE at `at`: its internal subset may hold '>' inside
// quotes, comments and processing instructions.
gsize doctype_end(const char *s, gsize at) noexcept {
  gsize p = at + 9;
  bool subset = false;
  for (;;) {
    char c = s[p];
    if (c == '"' || c == '\'') {
      p = after_quoted(s, p);
    } else if (subset && c == '<' && std::strncmp(s + p, "<!--", 4) == 0) {
      p = after(s, p + 4, "-->");
    } else if (subset && c == '<' && s[p + 1] == '?') {
      p = after(s, p + 2, "?>");
    } else if (c == '[') {
      subset = true;
      ++p;
    } else if (c == ']' && subset) {
      subset = false;
      ++p;
    } else if (c == '>' && !subset) {
      return p + 1;
    } else {
      ++p;
    }
  }
}

// Just past the element whose start tag begins at `at`, by counting tags.
gsize element_end(const char *s, gsize at) noexcept {
  gsize p = source_tag_end(s, at);
  if (s[p - 2] == '/') return p;
  gsize depth = 1;
  for (;;) {
    p = static_cast<gsize>(std::strchr(s + p, '<') - s);
    char c = s[p + 1];
    if (c == '/') {
      p = source_end_tag_end(s, p);
      if (--depth == 0) return p;
    } else if (c == '?') {
      p = after(s, p + 2, "?>");
    } else if (c == '!') {
      p = s[p + 2] == '-' ? after(s, p + 4, "-->") : after(s, p + 9, "]]>");
    } else {
      p = source_tag_end(s, p);
      if (s[p - 2] != '/') ++depth;
    }
  }
}

}  // namespace

gsize source_tag_end(const char *s, gsize at) noexcept {
  gsize p = at + 1;
  for (;;) {
    p += std::strcspn(s + p, ">\"'");
    if (s[p] == '>') return p + 1;
    p = after_quoted(s, p);
  }
}

gsize source_end_tag_end(const char *s, gsize at) noexcept {
  return static_cast<gsize>(std::strchr(s + at, '>') - s) + 1;
}

SourceItem source_item(const char *s, gsize at, gsize limit, bool prolog) noexcept {
  if (at >= limit) return SourceItem{SourceItem::end, limit, limit};
  if (s[at] != '<') {
    const void *next = std::memchr(s + at, '<', limit - at);
    gsize end = next ? static_cast<gsize>(static_cast<const char *>(next) - s) : limit;
    return SourceItem{SourceItem::text, at, end};
  }
  char c = s[at + 1];
  if (c == '?') return SourceItem{SourceItem::pi, at, after(s, at + 2, "?>")};
  if (c == '!') {
    if (s[at + 2] == '-') return SourceItem{SourceItem::comment, at, after(s, at + 4, "-->")};
    if (prolog) return SourceItem{SourceItem::doctype, at, doctype_end(s, at)};
    return SourceItem{SourceItem::cdata, at, after(s, at + 9, "]]>")};
  }
  if (c == '/') return SourceItem{SourceItem::end, at, at};
  return SourceItem{SourceItem::element, at, element_end(s, at)};
}

}  // namespace dendrel::write
