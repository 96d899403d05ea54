// What stands between the elements of a faithful document's source: the
// items of an element's content (character data, CDATA sections, comments,
// processing instructions, child elements) and of the prolog and epilogue,
// read off the source that expat accepted, so every construct is whole.
// The checked writer places them; it reads them here so that an accessor of
// the tree's own can take this file's place; the scans are
// tree/faithful_scan.h's. Never installed.
#ifndef DENDREL_WRITE_SOURCE_ITEMS_H
#define DENDREL_WRITE_SOURCE_ITEMS_H

#include <glib.h>

namespace dendrel::write {

struct SourceItem {
  enum Kind { text, cdata, comment, pi, element, doctype, end } kind;
  gsize begin, end_offset;  // [begin, end_offset) of the source
};

// The item of s at `at`, which lies before limit; kind end at limit. In
// the prolog (prolog true) a '<!' that is no comment is the DOCTYPE.
SourceItem source_item(const char *s, gsize at, gsize limit, bool prolog = false) noexcept;

}  // namespace dendrel::write

#endif
