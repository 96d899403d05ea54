// The library's one text layout: indented by stored depth, text right after
// the start tag, a default-namespace declaration wherever the URI changes
// from the parent's. Linear in the size of the output, and iterative so that
// the height of a tree costs heap, not call stack.
#include <cstring>

#include "common/stack.h"
#include "common/strings.h"
#include "write/escape.h"
#include "write/write_internal.h"

namespace {

using dendrel::write::append_escaped;
using dendrel::write::TextBuffer;

// Two spaces per level. A negative depth cannot arise through the library;
// should one be stored by hand, it is read as printf reads a negative field
// width, by its magnitude.
gsize indent_width(int depth) noexcept {
  gsize levels = depth < 0 ? 0 - static_cast<gsize>(depth) : static_cast<gsize>(depth);
  return 2 * levels;
}

// The indentation of all but the deepest trees, copied without a call.
constexpr char kSpaces[] = "                                                                ";

void write_line_start(TextBuffer &out, int depth) noexcept {
  gsize width = indent_width(depth);
  char *to = out.room(width + 1);
  *to++ = '\n';
  if (width < sizeof kSpaces)
    dendrel::common::copy_short(to, kSpaces, width);
  else
    std::memset(to, ' ', width);
  out.commit(to + width);
}

// Only the parent is compared, never an ancestor further up, and also when
// the parent lies outside the subtree being written.
bool needs_namespace_declaration(const DendrelNode *node) noexcept {
  if (!node->namespace_uri) return false;
  const DendrelNode *parent = node->parent;
  return !parent || !parent->namespace_uri ||
         !g_str_equal(parent->namespace_uri, node->namespace_uri);
}

void write_attributes(TextBuffer &out, const GList *attributes) noexcept {
  for (const GList *link = attributes; link; link = link->next) {
    auto *attribute = static_cast<const DendrelAttribute *>(link->data);
    if (!attribute) continue;
    out.append(' ');
    append_escaped(out, attribute->name);
    out.append_literal("=\"");
    append_escaped(out, attribute->value);
    out.append('"');
  }
}

void write_open_tag(TextBuffer &out, const DendrelNode *node) noexcept {
  if (node->depth != 0) write_line_start(out, node->depth);
  out.append('<');
  append_escaped(out, node->name);  // a null name writes as an empty one
  write_attributes(out, node->attributes);
  if (needs_namespace_declaration(node)) {
    out.append_literal(" xmlns=\"");
    append_escaped(out, node->namespace_uri);
    out.append('"');
  }
  out.append('>');
  append_escaped(out, node->text);
}

void write_close_tag(TextBuffer &out, const DendrelNode *node) noexcept {
  bool own_line = node->children != nullptr;
  if (own_line) write_line_start(out, node->depth);
  out.append_literal("</");
  append_escaped(out, node->name);
  out.append('>');
  if (own_line && node->depth == 0) out.append('\n');
}

// Pre-order with an explicit path: each entry is the link, in its parent's
// children list, of an element whose end tag is still to come.
void write_node(TextBuffer &out, const DendrelNode *top) noexcept {
  if (!top) return;
  write_open_tag(out, top);
  dendrel::common::Stack<const GList *> open;
  const GList *link = top->children;
  while (link || !open.empty()) {
    if (!link) {
      const GList *finished = open.pop();
      write_close_tag(out, static_cast<const DendrelNode *>(finished->data));
      link = finished->next;
      continue;
    }
    auto *node = static_cast<const DendrelNode *>(link->data);
    if (!node) {  // as write_node on a null node: nothing
      link = link->next;
      continue;
    }
    write_open_tag(out, node);
    if (node->children) {
      open.push(link);
      link = node->children;
      continue;
    }
    write_close_tag(out, node);
    link = link->next;
  }
  write_close_tag(out, top);
}

}  // namespace

namespace dendrel::write {

char *serialize(const DendrelNode *node, gsize *length) noexcept {
  if (length) *length = 0;
  if (!node) return nullptr;
  TextBuffer out;
  write_node(out, node);
  return out.release(length);
}

}  // namespace dendrel::write

extern "C" {

char *dendrel_get_xml(DendrelNode *node) noexcept {
  return dendrel::write::serialize(node, nullptr);
}

}  // extern "C"
