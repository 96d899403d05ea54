// Reading the items of a faithful source. Each call costs the length of the
// item it returns.
#include "write/source_items.h"

#include <cstring>

#include "tree/faithful_scan.h"

namespace dendrel::write {

// The byte at the offset decides: without a '<' the item is text up to the next '<' or limit,
// otherwise the kind of markup picks the scan that finds its end. Passing end_offset back as the
// next at walks the siblings.
SourceItem source_item(const char *s, gsize at, gsize limit, bool prolog) noexcept {
  namespace scan = tree::scan;
  if (at >= limit) return SourceItem{SourceItem::end, limit, limit};
  if (s[at] != '<') {
    const void *next = std::memchr(s + at, '<', limit - at);
    gsize end = next ? static_cast<gsize>(static_cast<const char *>(next) - s) : limit;
    return SourceItem{SourceItem::text, at, end};
  }
  switch (scan::markup_at(s, at)) {
    case scan::Markup::pi:
      // Searching past the opening keeps its own '?' from counting as part of the close.
      return SourceItem{SourceItem::pi, at, scan::find_after(s, at + 2, "?>")};
    case scan::Markup::comment:
      return SourceItem{SourceItem::comment, at, scan::find_after(s, at + 4, "-->")};
    case scan::Markup::cdata:
      if (prolog) return SourceItem{SourceItem::doctype, at, scan::doctype_end(s, at)};
      return SourceItem{SourceItem::cdata, at, scan::find_after(s, at + 9, "]]>")};
    case scan::Markup::end_tag:
      // The end tag is not consumed: the empty item marks where the content stops.
      return SourceItem{SourceItem::end, at, at};
    case scan::Markup::start_tag:
      break;
  }
  return SourceItem{SourceItem::element, at, scan::element_end(s, at)};
}

}  // namespace dendrel::write
