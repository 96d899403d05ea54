// dendrel_write_string() and dendrel_write_file(): the library's layout
// (layout.h), checked to read back as the tree.
//
// One pass writes and checks at once, so that a tree that can be written
// costs about what dendrel_get_xml() costs. The prefixes of attributes in a
// namespace are chosen, in a walk of their own, when the pass meets the
// first such attribute; their declarations, which belong on the top's start
// tag, are then put in there once the pass is done.
#include <cstdarg>
#include <cstring>

#include "write/attribute_names.h"
#include "write/default_namespace.h"
#include "write/faithful_writer.h"
#include "write/layout.h"
#include "write/name_checker.h"
#include "write/plain_bytes.h"
#include "write/prefixes.h"
#include "write/reserved_namespaces.h"
#include "write/text_forms.h"
#include "write/unwritable.h"
#include "write/write_internal.h"
#include "write/xml_chars.h"

namespace dendrel::write {
namespace {

constexpr char kNotAName[] = "is not an XML name";

// The policy of the layout engine (layout.h) for text that reads back:
// every name, character and namespace declaration checked, the first fault
// kept as the error of the write.
class CheckedPolicy {
 public:
  CheckedPolicy(DendrelWriteFlags flags, int indent, GError **error) noexcept
      : compact_(flags & DENDREL_WRITE_COMPACT),
        self_close_(flags & DENDREL_WRITE_SELF_CLOSE),
        declaration_(flags & DENDREL_WRITE_DECLARATION),
        whole_runs_(flags & DENDREL_WRITE_TEXT_RUNS),
        unit_(indent < 0 ? '\t' : ' '),
        width_(indent < 0 ? 1 : static_cast<gsize>(indent)),
        error_(error) {}
  CheckedPolicy(const CheckedPolicy &) = delete;
  CheckedPolicy &operator=(const CheckedPolicy &) = delete;
  ~CheckedPolicy() { delete prefixes_; }

  // The layout engine's members (layout.h).
  bool lines() const noexcept { return !compact_; }
  // Any node is written as a top, indented relative to itself.
  int level(const DendrelNode *, int below_top) const noexcept { return below_top; }
  gsize indent_width(int level) const noexcept { return static_cast<gsize>(level) * width_; }
  char indent_unit() const noexcept { return unit_; }
  bool begin(TextBuffer &out, const DendrelNode *top) noexcept {
    top_ = top;
    if (declaration_) out.append_literal("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    return true;
  }
  bool start_tag(TextBuffer &out, const DendrelNode *node, int level) noexcept;
  bool self_closes(const DendrelNode *node) const noexcept {
    return self_close_ && (!node->text || !node->text[0]);
  }
  bool text(TextBuffer &out, const DendrelNode *node) noexcept {
    if (!node->text) return true;
    Fault fault = append_text(out, node->text, whole_runs_);
    return fault.kind == Fault::none || fail_string(node, "the text", fault);
  }
  void end_name(TextBuffer &out, const DendrelNode *node) noexcept {
    const char *uri = node->namespace_uri;
    if (uri && std::strcmp(uri, kXmlNamespace) == 0) out.append_literal("xml:");
    out.append(node->name, std::strlen(node->name));
  }
  void left(const DendrelNode *, int level) noexcept { scope_.leave(level); }
  bool null_child(const DendrelNode *parent) noexcept { return fail(parent, "a child is null"); }
  bool finish(TextBuffer &out) noexcept {
    if (late_declarations_.size())
      out.insert(declarations_at_, late_declarations_.data(), late_declarations_.size());
    return true;
  }

 private:
  [[gnu::always_inline]] inline bool append_name(TextBuffer &out, const char *name, bool qualified,
                                                 gsize *length) noexcept;
  bool append_checked_name(TextBuffer &out, const char *name, bool qualified,
                           gsize *length) noexcept;
  const char *name_fault(const char *name) noexcept;
  bool write_attributes(TextBuffer &out, const DendrelNode *node, const char **xmlns) noexcept;
  bool write_prefixed_name(TextBuffer &out, const DendrelNode *node, const char *name) noexcept;
  bool check_declaration(const DendrelNode *node, const char *name, const char *value) noexcept;
  bool choose_prefixes() noexcept;
  bool write_declarations(TextBuffer &out) noexcept;
  bool enter_scope(TextBuffer &out, const DendrelNode *node, int level, const char *uri,
                   bool xml_prefix, const char *xmlns) noexcept;
  bool fail(const DendrelNode *node, const char *format, ...) noexcept G_GNUC_PRINTF(3, 4);
  bool fail_string(const DendrelNode *node, const char *what, const Fault &fault) noexcept;
  bool fail_quoting(const DendrelNode *node, const char *format, const char *string,
                    const char *more = "") noexcept;

  const bool compact_, self_close_, declaration_, whole_runs_;
  const char unit_;
  const gsize width_;
  GError **error_;
  const DendrelNode *top_ = nullptr;
  NameChecker checker_;
  AttributeNames names_;  // of the element at hand
  DefaultNamespace scope_;
  // Chosen at the first attribute in a namespace, for the whole subtree.
  Prefixes *prefixes_ = nullptr;
  // Where the top's prefix declarations go, once the top's start tag is
  // written up to them; those chosen later wait in late_declarations_.
  bool past_declarations_ = false;
  gsize declarations_at_ = 0;
  TextBuffer late_declarations_;
};

bool CheckedPolicy::fail(const DendrelNode *node, const char *format, ...) noexcept {
  if (!error_) return false;
  va_list arguments;
  va_start(arguments, format);
  char *what = g_strdup_vprintf(format, arguments);
  va_end(arguments);
  set_unwritable(error_, top_, node, "%s", what);
  g_free(what);
  return false;
}

bool CheckedPolicy::fail_string(const DendrelNode *node, const char *what,
                                const Fault &fault) noexcept {
  char *description = describe(fault);
  fail(node, "%s %s", what, description);
  g_free(description);
  return false;
}

// format holds two %s: the quoted string, then more.
bool CheckedPolicy::fail_quoting(const DendrelNode *node, const char *format, const char *string,
                                 const char *more) noexcept {
  if (!error_) return false;
  char *quoted = quote(string);
  char *what = g_strdup_printf(format, quoted, more);
  set_unwritable(error_, top_, node, "%s", what);
  g_free(what);
  g_free(quoted);
  return false;
}

// Copies name while it checks it: an NCName, or with qualified a QName,
// of ASCII name bytes is judged by the first byte of each part alone; any
// other goes back and takes the full check.
inline bool CheckedPolicy::append_name(TextBuffer &out, const char *name, bool qualified,
                                       gsize *length) noexcept {
  auto start = reinterpret_cast<const unsigned char *>(name);
  gsize before = out.size();
  if (kNCNameStartBytes[*start]) {
    const unsigned char *end = copy_plain(out, start, kNCNameBytes);
    if (!*end) {
      *length = static_cast<gsize>(end - start);
      return true;
    }
    if (*end == ':' && qualified && kNCNameStartBytes[end[1]]) {
      out.append(':');
      end = copy_plain(out, end + 1, kNCNameBytes);
      if (!*end) {
        *length = static_cast<gsize>(end - start);
        return true;
      }
    }
  }
  out.truncate(before);
  return append_checked_name(out, name, qualified, length);
}

bool CheckedPolicy::append_checked_name(TextBuffer &out, const char *name, bool qualified,
                                        gsize *length) noexcept {
  gssize colon = -1;
  if (!(qualified ? checker_.check_qname(name, length)
                  : checker_.check(name, false, length, &colon)))
    return false;
  out.append(name, *length);
  return true;
}

// Why a name written as it is was refused: an XML Name may still break the
// namespace rules, which take a colon only between two NCNames.
const char *CheckedPolicy::name_fault(const char *name) noexcept {
  gsize length = 0;
  gssize colon = -1;
  if (!checker_.check(name, true, &length, &colon)) return kNotAName;
  return "is not a qualified name (one colon at most, between two names)";
}

// A name "URI*local": the prefix of URI, a colon and local.
bool CheckedPolicy::write_prefixed_name(TextBuffer &out, const DendrelNode *node,
                                        const char *name) noexcept {
  const char *star = std::strrchr(name, '*');
  gsize local_length = 0;
  gssize colon = -1;
  if (!star || star == name || !checker_.check(star + 1, false, &local_length, &colon))
    return fail_quoting(node, "attribute name %s %s", name, star ? kNotAName : name_fault(name));
  auto uri_length = static_cast<gsize>(star - name);
  if (is_xmlns_namespace(name, uri_length))
    return fail_quoting(node, "attribute %s is in the namespace reserved for declarations%s",
                        name);
  const char *prefix = "xml";
  if (!is_xml_namespace(name, uri_length)) {
    if (!prefixes_ && !choose_prefixes()) return false;
    prefix = prefixes_->lookup(name, uri_length);
  }
  gsize prefix_length = std::strlen(prefix);
  out.append(prefix, prefix_length);
  out.append(':');
  out.append(star + 1, local_length);
  names_.add(prefix, prefix_length, star + 1, local_length, name);
  return true;
}

// Writes the attributes of node; an attribute named xmlns is left to the
// caller through *xmlns, which decides whether it agrees with the element.
bool CheckedPolicy::write_attributes(TextBuffer &out, const DendrelNode *node,
                                     const char **xmlns) noexcept {
  names_.clear();
  for (const GList *link = node->attributes; link; link = link->next) {
    auto *attribute = static_cast<const DendrelAttribute *>(link->data);
    if (!attribute || !attribute->name || !attribute->value)
      return fail(node, "an attribute record is null or incomplete");
    const char *name = attribute->name;
    gsize length = 0;
    out.append(' ');
    if (append_name(out, name, true, &length)) {
      names_.add("", 0, name, length, name);
      // A declaration of the tree's own stays in its place; the caller
      // checks that a default one agrees with the element.
      if (length >= 5 && name[0] == 'x' && name[1] == 'm' && name[2] == 'l' && name[3] == 'n' &&
          name[4] == 's' && (length == 5 || name[5] == ':')) {
        if (!check_declaration(node, name, attribute->value)) return false;
        if (length == 5) *xmlns = attribute->value;
      }
    } else if (!write_prefixed_name(out, node, name)) {
      return false;
    }
    out.append_literal("=\"");
    Fault fault = append_value(out, attribute->value);
    if (fault.kind != Fault::none) {
      char *quoted = quote(name);
      char *what = g_strdup_printf("the value of attribute %s", quoted);
      fail_string(node, what, fault);
      g_free(what);
      g_free(quoted);
      return false;
    }
    out.append('"');
  }
  if (const char *twice = names_.repeated())
    return fail_quoting(node, "attribute %s is written twice%s", twice);
  return true;
}

// A declaration that the tree holds as an attribute (xmlns or xmlns:p),
// against the namespace rules: xml is bound to its own namespace alone,
// xmlns to none, no other prefix to either of theirs, and a prefix is never
// undeclared.
bool CheckedPolicy::check_declaration(const DendrelNode *node, const char *name,
                                      const char *value) noexcept {
  const char *prefix = name[5] ? name + 6 : nullptr;
  gsize value_length = std::strlen(value);
  const char *wrong = nullptr;
  if (prefix && std::strcmp(prefix, "xmlns") == 0)
    wrong = "declares the prefix reserved for declarations";
  else if (prefix && std::strcmp(prefix, "xml") == 0)
    wrong = is_xml_namespace(value, value_length) ? nullptr
                                                  : "binds the prefix xml to another namespace";
  else if (is_xml_namespace(value, value_length) || is_xmlns_namespace(value, value_length))
    wrong = "binds a reserved namespace";
  else if (prefix && !value[0])
    wrong = "undeclares a prefix, which only the default namespace allows";
  return !wrong || fail_quoting(node, "attribute %s %s", name, wrong);
}

// The prefixes of the whole subtree, once. Their declarations go on the top:
// in their place when its start tag has not come that far, else checked now
// and put in once the pass is done.
bool CheckedPolicy::choose_prefixes() noexcept {
  prefixes_ = new Prefixes(top_);
  return !past_declarations_ || write_declarations(late_declarations_);
}

bool CheckedPolicy::write_declarations(TextBuffer &out) noexcept {
  for (guint i = 0; i < prefixes_->size(); ++i) {
    const Declaration &declaration = prefixes_->at(i);
    out.append_literal(" xmlns:");
    out.append(declaration.prefix, std::strlen(declaration.prefix));
    out.append_literal("=\"");
    Fault fault = append_value(out, declaration.uri);
    if (fault.kind != Fault::none) {
      char *quoted = quote(declaration.attribute);
      char *what = g_strdup_printf("the namespace URI of attribute %s", quoted);
      fail_string(declaration.node, what, fault);
      g_free(what);
      g_free(quoted);
      return false;
    }
    out.append('"');
  }
  return true;
}

// A URI in scope is never the XML namespace, which no default declaration
// may name: the check of that is spared to every element in the namespace
// of its parent.
bool CheckedPolicy::start_tag(TextBuffer &out, const DendrelNode *node, int level) noexcept {
  const char *name = node->name;
  if (!name || !name[0]) return fail(node, "the element has no name");
  const char *uri = node->namespace_uri;
  bool xml_prefix = false;
  if (uri) {
    if (!uri[0]) return fail(node, "the namespace URI is empty");
    gsize uri_length = std::strlen(uri);
    if (is_xmlns_namespace(uri, uri_length))
      return fail(node, "the element is in the namespace reserved for declarations");
    xml_prefix = is_xml_namespace(uri, uri_length);
  }
  gsize length = 0;
  if (xml_prefix) out.append_literal("xml:");
  if (!append_name(out, name, !uri, &length))
    return fail_quoting(node, "name %s %s", name, uri ? kNotAName : name_fault(name));
  // A name written as it is may keep a prefix that no declaration binds
  // (a plain-mode tree of a document that was not namespace-well-formed),
  // never the one that only declarations take.
  if (!uri && length > 6 && std::strncmp(name, "xmlns:", 6) == 0)
    return fail_quoting(node, "name %s has the prefix reserved for declarations%s", name);
  const char *xmlns = nullptr;
  if (node->attributes && !write_attributes(out, node, &xmlns)) return false;
  // An element outside any namespace, with no xmlns attribute and none in
  // scope, changes nothing: most trees have only such elements.
  if ((uri || xmlns || !scope_.none_in_scope()) &&
      !enter_scope(out, node, level, uri, xml_prefix, xmlns))
    return false;
  if (level == 0) {
    past_declarations_ = true;
    declarations_at_ = out.size();
    if (prefixes_ && !write_declarations(out)) return false;
  }
  return true;
}

bool CheckedPolicy::enter_scope(TextBuffer &out, const DendrelNode *node, int level,
                                const char *uri, bool xml_prefix, const char *xmlns) noexcept {
  const char *declare = nullptr;
  switch (scope_.enter(level, uri, xml_prefix, xmlns, &declare)) {
    case DefaultNamespace::Verdict::contradicts:
      return fail_quoting(node, "attribute xmlns=%s contradicts the element's namespace%s",
                          xmlns);
    case DefaultNamespace::Verdict::into_one:
      return fail_quoting(node,
                          "attribute xmlns=%s puts an element without a namespace into one%s",
                          xmlns);
    case DefaultNamespace::Verdict::same: break;
  }
  if (declare) {
    out.append_literal(" xmlns=\"");
    Fault fault = append_value(out, declare);
    if (fault.kind != Fault::none) return fail_string(node, "the namespace URI", fault);
    out.append('"');
  }
  return true;
}

char *write_checked(const DendrelNode *node, DendrelWriteFlags flags, int indent, gsize *length,
                    GError **error) noexcept {
  TextBuffer out;
  CheckedPolicy policy(flags, indent, error);
  if (!lay_out(out, node, policy)) return nullptr;
  return out.release(length);
}

bool check_arguments(const DendrelNode *node, int indent, GError **error) noexcept {
  if (!node) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT, "null node");
    return false;
  }
  if (indent < -1 || indent > 16) {
    g_set_error(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT,
                "indent %d is outside -1 to 16", indent);
    return false;
  }
  return true;
}

}  // namespace
}  // namespace dendrel::write

extern "C" {

char *dendrel_write_string(const DendrelNode *node, DendrelWriteFlags flags, int indent,
                           gsize *length, GError **error) noexcept {
  if (length) *length = 0;
  if (!dendrel::write::check_arguments(node, indent, error)) return nullptr;
  if (flags & DENDREL_WRITE_FAITHFUL)
    return dendrel::write::write_faithful(node, flags, indent, length, error);
  return dendrel::write::write_checked(node, flags, indent, length, error);
}

gboolean dendrel_write_file(const DendrelNode *node, const char *path, DendrelWriteFlags flags,
                            int indent, GError **error) noexcept {
  if (!dendrel::write::check_arguments(node, indent, error)) return FALSE;
  if (!path) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT, "null path");
    return FALSE;
  }
  gsize length = 0;
  char *text = (flags & DENDREL_WRITE_FAITHFUL)
                   ? dendrel::write::write_faithful(node, flags, indent, &length, error)
                   : dendrel::write::write_checked(node, flags, indent, &length, error);
  if (!text) return FALSE;
  bool replaced = dendrel::write::replace_file(path, text, length, error);
  g_free(text);
  return replaced;
}

}  // extern "C"
