// dendrel_get_xml(): the library's layout with the specified escaping,
// indented by stored depth, a default-namespace declaration wherever the URI
// changes from the parent's. Nothing is checked and nothing fails.
#include "write/escape.h"
#include "write/layout.h"
#include "write/write_internal.h"

namespace dendrel::write {
namespace {

// The policy of the layout engine (layout.h) for the specified text.
class SpecifiedPolicy {
 public:
  static constexpr bool kBetween = false;
  bool lines() const noexcept { return true; }
  // The stored depth, also below a subtree's top, which is then indented as
  // in its whole tree.
  int level(const DendrelNode *node, int /*below_top*/) const noexcept { return node->depth; }
  // Two spaces per level. A negative depth cannot arise through the
  // library; should one be stored by hand, it is read as printf reads a
  // negative field width, by its magnitude.
  gsize indent_width(int level) const noexcept {
    gsize levels = level < 0 ? 0 - static_cast<gsize>(level) : static_cast<gsize>(level);
    return 2 * levels;
  }
  char indent_unit() const noexcept { return ' '; }

  bool begin(TextBuffer &, const DendrelNode *) noexcept { return true; }

  bool start_tag(TextBuffer &out, const DendrelNode *node, int /*level*/) noexcept {
    append_escaped(out, node->name);  // a null name writes as an empty one
    for (const GList *link = node->attributes; link; link = link->next) {
      auto *attribute = static_cast<const DendrelAttribute *>(link->data);
      if (!attribute) continue;
      out.append(' ');
      append_escaped(out, attribute->name);
      out.append_literal("=\"");
      append_escaped(out, attribute->value);
      out.append('"');
    }
    if (needs_namespace_declaration(node)) {
      out.append_literal(" xmlns=\"");
      append_escaped(out, node->namespace_uri);
      out.append('"');
    }
    return true;
  }

  bool self_closes(const DendrelNode *) const noexcept { return false; }
  bool text(TextBuffer &out, const DendrelNode *node) noexcept {
    append_escaped(out, node->text);
    return true;
  }
  void end_name(TextBuffer &out, const DendrelNode *node) noexcept {
    append_escaped(out, node->name);
  }
  void left(const DendrelNode *, int) noexcept {}
  bool null_child(const DendrelNode *) noexcept { return true; }  // written as nothing
  bool finish(TextBuffer &) noexcept { return true; }

 private:
  // Only the parent is compared, never an ancestor further up, and also
  // when the parent lies outside the subtree being written.
  static bool needs_namespace_declaration(const DendrelNode *node) noexcept {
    if (!node->namespace_uri) return false;
    const DendrelNode *parent = node->parent;
    return !parent || !parent->namespace_uri ||
           !g_str_equal(parent->namespace_uri, node->namespace_uri);
  }
};

}  // namespace

char *serialize(const DendrelNode *node, gsize *length) noexcept {
  if (length) *length = 0;
  if (!node) return nullptr;
  TextBuffer out;
  SpecifiedPolicy policy;
  lay_out(out, node, policy);
  return out.release(length);
}

}  // namespace dendrel::write

extern "C" {

char *dendrel_get_xml(DendrelNode *node) noexcept {
  return dendrel::write::serialize(node, nullptr);
}

}  // extern "C"
