// dendrel_write_string() and dendrel_write_file(): the library's layout
// (layout.h), checked to read back as the tree.
//
// One pass writes and checks at once, so that a tree that can be written
// costs about what dendrel_get_xml() costs. The prefixes of attributes in a
// namespace are chosen, in a walk of their own, when the pass meets the
// first such attribute; their declarations, which belong on the top's start
// tag, are then put in there once the pass is done.
//
// A tree read with DENDREL_PARSE_FAITHFUL also has its source: what stands
// between its elements (character data where it stood, comments, processing
// instructions, and around the root the DOCTYPE) is read off it as the pass
// goes, and white space is added only among children that hold no text.
#include <cstdarg>
#include <cstring>

#include "common/stack.h"
#include "tree/faithful.h"
#include "tree/faithful_declarations.h"
#include "tree/faithful_edits.h"
#include "tree/faithful_scan.h"
#include "write/attribute_names.h"
#include "write/default_namespace.h"
#include "write/faithful_writer.h"
#include "write/item_check.h"
#include "write/layout.h"
#include "write/name_checker.h"
#include "write/plain_bytes.h"
#include "write/prefix_scope.h"
#include "write/prefixes.h"
#include "write/reserved_namespaces.h"
#include "write/source_items.h"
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
//
// kRich: also for trees that declare prefixes or keep their source. The
// plain instantiation writes the others, as most trees are, without a
// branch of that work; it gives way (rich_needed()) when it meets a
// declaration.
template <bool kRich>
class CheckedPolicy {
 public:
  static constexpr bool kBetween = kRich;
  // The write stopped to be done again by CheckedPolicy<true>.
  bool rich_needed() const noexcept { return rich_needed_; }
  CheckedPolicy(DendrelWriteFlags flags, int indent, GError **error, bool prolog,
                const char *const *outer) noexcept
      : prolog_(prolog),
        compact_(flags & DENDREL_WRITE_COMPACT),
        self_close_(flags & DENDREL_WRITE_SELF_CLOSE),
        declaration_(flags & DENDREL_WRITE_DECLARATION),
        whole_runs_(flags & DENDREL_WRITE_TEXT_RUNS),
        unit_(indent < 0 ? '\t' : ' '),
        width_(indent < 0 ? 1 : static_cast<gsize>(indent)),
        error_(error),
        outer_(outer) {}
  CheckedPolicy(const CheckedPolicy &) = delete;
  CheckedPolicy &operator=(const CheckedPolicy &) = delete;
  // The top's ancestors that declare prefixes, nearest first (declaring()).
  void declared_above(const common::Stack<const DendrelNode *> *declaring) noexcept {
    declaring_ = declaring;
  }
  ~CheckedPolicy() {
    delete prefixes_;
    if (declared_attributes_) g_hash_table_destroy(declared_attributes_);
    if (key_) g_string_free(key_, TRUE);
  }

  // The layout engine's members (layout.h).
  bool lines() const noexcept { return !compact_; }
  // Any node is written as a top, indented relative to itself.
  int level(const DendrelNode *, int below_top) const noexcept { return below_top; }
  gsize indent_width(int level) const noexcept { return static_cast<gsize>(level) * width_; }
  char indent_unit() const noexcept { return unit_; }
  bool begin(TextBuffer &out, const DendrelNode *top) noexcept;
  [[gnu::always_inline]] inline bool start_tag(TextBuffer &out, const DendrelNode *node,
                                               int level) noexcept;
  bool self_closes(const DendrelNode *node) const noexcept {
    if (!self_close_ || (node->text && node->text[0])) return false;
    if constexpr (kRich) return !doc_ || !has_content(open_[open_.size() - 1]);
    return true;
  }
  bool text(TextBuffer &out, const DendrelNode *node) noexcept {
    if (kRich && doc_) {
      Open &element = open_.top();
      // A leaf's content from its source, whole; else the text goes first
      // and its runs in the source are left out.
      if (element.raw) {
        if (node->children) return true;
        emit(out, element, element.content_end, 0, false);
        return write_added(out, element, G_MAXUINT, 0);
      }
      if (node->text && !write_text(out, node)) return false;
      if (element.in_source && !node->children) {
        emit(out, element, element.content_end, 0, false);
        return write_added(out, element, G_MAXUINT, 0);
      }
      return true;
    }
    return !node->text || write_text(out, node);
  }
  void end_name(TextBuffer &out, const DendrelNode *node) noexcept {
    const char *uri = node->namespace_uri;
    if (uri && std::strcmp(uri, kXmlNamespace) == 0) out.append_literal("xml:");
    if (kRich && !prefixed_.empty() && prefixed_.top().node == node) {
      const char *prefix = prefixed_.top().prefix;
      out.append(prefix, std::strlen(prefix));
      out.append(':');
    }
    out.append(node->name, std::strlen(node->name));
  }
  void left(const DendrelNode *node, int level) noexcept {
    scope_.leave(level);
    if constexpr (kRich) {
      if (!prefix_scope_.empty()) prefix_scope_.leave(level);
      if (!prefixed_.empty() && prefixed_.top().node == node) prefixed_.pop();
      if (doc_) open_.pop();
    }
  }
  bool null_child(const DendrelNode *parent) noexcept { return fail(parent, "a child is null"); }
  bool finish(TextBuffer &out) noexcept {
    if (late_declarations_.size())
      out.insert(declarations_at_, late_declarations_.data(), late_declarations_.size());
    if (kRich && whole_) return write_epilogue(out);
    return true;
  }

  // What stands between the elements of a faithful tree (layout.h).
  bool between() const noexcept { return doc_ != nullptr; }
  bool before_child(TextBuffer &out, const DendrelNode *child, int level) noexcept;
  bool line_before(const DendrelNode *) const noexcept { return open_[open_.size() - 1].layout; }
  bool before_end(TextBuffer &out, const DendrelNode *, int level) noexcept {
    Open &element = open_.top();
    if (element.in_source) emit(out, element, element.content_end, level + 1, false);
    return write_added(out, element, G_MAXUINT, level + 1);
  }
  bool line_before_end(const DendrelNode *) const noexcept {
    return open_[open_.size() - 1].layout;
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
  bool write_text(TextBuffer &out, const DendrelNode *node) noexcept {
    Fault fault = append_text(out, node->text, whole_runs_);
    return fault.kind == Fault::none || fail_string(node, "the text", fault);
  }
  // An element open in a faithful tree's write.
  struct Open {
    const DendrelNode *node;
    const tree::FaithfulPart *part;  // null when its content is not in the source
    gsize cursor, content_end;       // what of its content in the source is left
    bool in_source;  // its content is read off the source
    bool raw;        // its character data too: it holds what was read
    bool layout;     // white space may go among its children
    bool quiet;      // none may go anywhere below it: text stands among its children
    bool preserve;   // xml:space="preserve" holds
    const tree::ElementEdits *edits;  // what the caller changed of its items; null for none
    guint children;     // children written so far
    guint next_added;   // the first of edits->added not written yet
  };
  bool write_added(TextBuffer &out, Open &element, guint index, int level) noexcept;
  bool write_item(TextBuffer &out, const DendrelNode *node, const tree::AddedMisc &item) noexcept;
  [[gnu::noinline]] bool open(const TextBuffer &out, const DendrelNode *node,
                              gsize name_at) noexcept;
  [[gnu::noinline]] bool write_prefix(TextBuffer &out, const DendrelNode *node, int level,
                                      bool declares, const char *uri,
                                      const char **prefix) noexcept;
  void gather_declared_attributes() noexcept;
  bool check_declared_attributes(const TextBuffer &out, const DendrelNode *node,
                                 gsize name_at) noexcept;
  bool has_content(const Open &element) const noexcept;
  void emit(TextBuffer &out, Open &element, gsize to, int level, bool run_only) noexcept;
  bool write_prolog(TextBuffer &out, gsize root) noexcept;
  bool write_epilogue(TextBuffer &out) noexcept;
  bool write_document_added(TextBuffer &out, const tree::ElementEdits *edits,
                            guint index) noexcept;
  int xml_space(const DendrelNode *node) const noexcept;
  const char *element_prefix(const DendrelNode *node, const char *uri) noexcept;
  bool write_namespace_declarations(TextBuffer &out, const DendrelNode *node, int level,
                                    const char *uri, const char *prefix) noexcept;
  bool declare(TextBuffer &out, const DendrelNode *node, const char *prefix,
               const char *uri) noexcept;
  bool declare_outer(const DendrelNode *node, const char *prefix, const char *uri) noexcept;
  bool fail(const DendrelNode *node, const char *format, ...) noexcept G_GNUC_PRINTF(3, 4);
  bool fail_string(const DendrelNode *node, const char *what, const Fault &fault) noexcept;
  bool fail_quoting(const DendrelNode *node, const char *format, const char *string,
                    const char *more = "") noexcept;

  const bool prolog_;  // a faithful root's DOCTYPE and the rest around it go too
  const bool compact_, self_close_, declaration_, whole_runs_;
  const char unit_;
  const gsize width_;
  GError **error_;
  // Declarations in scope of the top from outside its tree (a streamed
  // element's), outermost first; null for none.
  const char *const *outer_;
  const DendrelNode *top_ = nullptr;
  const common::Stack<const DendrelNode *> *declaring_ = nullptr;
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
  // The document's own prefixes where the pass stands, and the prefix of
  // each open element written with one.
  PrefixScope prefix_scope_;
  struct Prefixed {
    const DendrelNode *node;
    const char *prefix;
  };
  common::Stack<Prefixed> prefixed_;
  TextBuffer local_declarations_;  // of the element at hand, after its attributes
  GString *key_ = nullptr;         // a NUL-terminated URI looked up
  // A faithful tree's: its document (null for any other tree) and the
  // elements open.
  const tree::FaithfulDoc *doc_ = nullptr;
  common::Stack<Open> open_;
  bool whole_ = false;      // the top is the document's root: the prolog goes too
  bool raw_allowed_ = false;  // character data may be copied (no reference can
                              // lack its declaration)
  bool top_preserve_ = false;
  // What the DOCTYPE written with the root says of attributes, by element
  // name: a GPtrArray of the attributes it gives a default or a type other
  // than CDATA, the name first, then 'd' and/or 't'. Null when none.
  GHashTable *declared_attributes_ = nullptr;
  int open_level_ = 0;  // of the element whose start tag is being written
  bool rich_needed_ = false;
};

template <bool kRich>
bool CheckedPolicy<kRich>::begin(TextBuffer &out, const DendrelNode *top) noexcept {
  top_ = top;
  if (declaration_) out.append_literal("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  if constexpr (!kRich) return true;
  // Declarations above the top are in scope of it; it declares those that
  // the subtree uses (at its first use). Bound outermost first, so that the
  // nearer hides the farther: those from outside the tree first.
  for (const char *const *pair = outer_; pair && pair[0] && pair[1]; pair += 2)
    if (pair[0][0]) prefix_scope_.bind(-1, pair[0], pair[1]);
  for (std::size_t i = declaring_ ? declaring_->size() : 0; i-- > 0;)
    for (char **pair = *tree::namespaces_of((*declaring_)[i]); pair[0] && pair[1]; pair += 2)
      if (pair[0][0]) prefix_scope_.bind(-1, pair[0], pair[1]);
  const tree::FaithfulPart *part = tree::source_part(top, nullptr);
  if (!part) return true;
  doc_ = tree::part_doc(*part);
  for (const DendrelNode *up = top->parent; up; up = up->parent) {
    int space = xml_space(up);
    if (space >= 0) {
      top_preserve_ = space == 1;
      break;
    }
  }
  const char *s = doc_->source;
  whole_ = prolog_ && !top->parent && !(part->end & tree::kFromEntity) &&
           tree::part_depth(doc_, *part) == 0;
  // Copied character data may refer to entities that only the DTD
  // declares: it goes out with its DOCTYPE, or where there is none.
  raw_allowed_ = whole_ || !memmem(s, doc_->root_start, "<!DOCTYPE", 9);
  if (whole_) {
    if (!write_prolog(out, tree::part_offset(part->start))) return false;
    gather_declared_attributes();
  }
  return true;
}

void add_declared(GHashTable *by_element, const char *key, char kind) noexcept {
  const char *cut = std::strchr(key, '\n');
  if (!cut) return;
  const char *attribute = cut + 1;
  // A default declaration is a declaration in namespace mode: it comes
  // back through the DOCTYPE whatever is written.
  if (std::strncmp(attribute, "xmlns", 5) == 0 && (!attribute[5] || attribute[5] == ':')) return;
  char *element = g_strndup(key, static_cast<gsize>(cut - key));
  auto *list = static_cast<GPtrArray *>(g_hash_table_lookup(by_element, element));
  if (!list) {
    list = g_ptr_array_new_with_free_func(g_free);
    g_hash_table_insert(by_element, element, list);
  } else {
    g_free(element);
  }
  for (guint i = 0; i < list->len; ++i) {
    auto *entry = static_cast<char *>(g_ptr_array_index(list, i));
    if (std::strcmp(entry + 1, attribute) == 0) {
      if (!std::strchr("dt", entry[0]) || entry[0] != kind) entry[0] = 'b';
      return;
    }
  }
  g_ptr_array_add(list, g_strconcat(kind == 'd' ? "d" : "t", attribute, nullptr));
}

// The DOCTYPE goes with the root: an attribute that it gives a default
// comes back when left out, and a value of a type other than CDATA comes
// back with its spaces collapsed. Gathered once, by element.
template <bool kRich>
void CheckedPolicy<kRich>::gather_declared_attributes() noexcept {
  auto *doc = const_cast<tree::FaithfulDoc *>(doc_);
  tree::read_declarations(doc, doc->root_start);
  if (!doc->defaults && !doc->tokenized) return;
  declared_attributes_ = g_hash_table_new_full(g_str_hash, g_str_equal, g_free,
                                               reinterpret_cast<GDestroyNotify>(g_ptr_array_unref));
  GHashTableIter iter;
  gpointer key, value;
  if (doc->defaults) {
    g_hash_table_iter_init(&iter, doc->defaults);
    while (g_hash_table_iter_next(&iter, &key, &value))
      add_declared(declared_attributes_, static_cast<const char *>(key), 'd');
  }
  if (doc->tokenized) {
    g_hash_table_iter_init(&iter, doc->tokenized);
    while (g_hash_table_iter_next(&iter, &key, &value))
      if (*static_cast<const char *>(value))
        add_declared(declared_attributes_, static_cast<const char *>(key), 't');
  }
}

// The start tag just written, from name_at (its name), against what the
// DOCTYPE says of its attributes. Written names and values are read off
// the text: a '"' inside a value is always a reference there.
template <bool kRich>
bool CheckedPolicy<kRich>::check_declared_attributes(const TextBuffer &out, const DendrelNode *node,
                                              gsize name_at) noexcept {
  const char *tag = out.data() + name_at;
  const char *end = out.data() + out.size();
  const char *name_end = tag;
  while (name_end < end && *name_end != ' ') ++name_end;
  if (!key_) key_ = g_string_new(nullptr);
  g_string_truncate(key_, 0);
  g_string_append_len(key_, tag, name_end - tag);
  auto *list = static_cast<GPtrArray *>(g_hash_table_lookup(declared_attributes_, key_->str));
  if (!list) return true;
  for (guint i = 0; i < list->len; ++i) {
    auto *entry = static_cast<const char *>(g_ptr_array_index(list, i));
    const char *attribute = entry + 1;
    gsize length = std::strlen(attribute);
    const char *value = nullptr;
    for (const char *p = name_end; p + length + 3 <= end; ++p) {
      p = static_cast<const char *>(std::memchr(p, ' ', static_cast<gsize>(end - p)));
      if (!p) break;
      if (std::strncmp(p + 1, attribute, length) == 0 && p[length + 1] == '=' &&
          p[length + 2] == '"') {
        value = p + length + 3;
        break;
      }
    }
    if (!value) {
      if (entry[0] == 't') continue;
      return fail_quoting(node,
                          "attribute %s is missing: the DOCTYPE written with the document "
                          "would give it its default%s",
                          attribute);
    }
    if (entry[0] == 'd') continue;
    const char *close = static_cast<const char *>(std::memchr(value, '"', end - value));
    bool spaced = close > value && (value[0] == ' ' || close[-1] == ' ' ||
                                    memmem(value, static_cast<gsize>(close - value), "  ", 2));
    if (spaced)
      return fail_quoting(node,
                          "attribute %s has spaces that the DOCTYPE written with the document "
                          "would collapse%s",
                          attribute);
  }
  return true;
}

// The DOCTYPE, comments and processing instructions before the root, each
// on a line of its own; the XML declaration is the flag's business, since
// the text is UTF-8 whatever the document's encoding.
template <bool kRich>
bool CheckedPolicy<kRich>::write_prolog(TextBuffer &out, gsize root) noexcept {
  const char *s = doc_->source;
  gsize at = 0;
  if (root >= 3 && std::memcmp(s, "\xef\xbb\xbf", 3) == 0) at = 3;
  if (std::strncmp(s + at, "<?xml", 5) == 0 && common::is_xml_space(s[at + 5]))
    at = source_item(s, at, root).end_offset;
  const tree::ElementEdits *edits = tree::document_edits(doc_);
  while (at < root) {
    SourceItem item = source_item(s, at, root, true);
    if (item.kind == SourceItem::end) break;
    if (item.kind != SourceItem::text && !(edits && tree::removed(edits, item.begin))) {
      out.append(s + item.begin, item.end_offset - item.begin);
      if (!compact_) out.append('\n');
    }
    at = item.end_offset;
  }
  return write_document_added(out, edits, 0);
}

// The items the caller added around the root, before it (index 0) or
// after it (1), each on a line of its own.
template <bool kRich>
bool CheckedPolicy<kRich>::write_document_added(TextBuffer &out, const tree::ElementEdits *edits,
                                                guint index) noexcept {
  for (guint i = 0; edits && edits->added && i < edits->added->len; ++i) {
    auto *item = static_cast<const tree::AddedMisc *>(g_ptr_array_index(edits->added, i));
    if (item->index != index) continue;
    if (!compact_ && out.size() && out.data()[out.size() - 1] != '\n') out.append('\n');
    if (!write_item(out, top_, *item)) return false;
    if (!compact_) out.append('\n');
  }
  return true;
}

// Comments and processing instructions after the root.
template <bool kRich>
bool CheckedPolicy<kRich>::write_epilogue(TextBuffer &out) noexcept {
  const char *s = doc_->source;
  const tree::FaithfulPart *part = tree::faithful_of(top_);
  gsize at = tree::element_end_of(*part);
  const tree::ElementEdits *edits = tree::document_edits(doc_);
  while (at < doc_->length) {
    SourceItem item = source_item(s, at, doc_->length);
    if (item.kind == SourceItem::end) break;
    if (item.kind != SourceItem::text && !(edits && tree::removed(edits, item.begin))) {
      if (!compact_ && out.size() && out.data()[out.size() - 1] != '\n') out.append('\n');
      out.append(s + item.begin, item.end_offset - item.begin);
      if (!compact_) out.append('\n');
    }
    at = item.end_offset;
  }
  return write_document_added(out, edits, 1);
}

// 1 where node says xml:space="preserve", 0 for "default", -1 for neither.
template <bool kRich>
int CheckedPolicy<kRich>::xml_space(const DendrelNode *node) const noexcept {
  const char *value = tree::xml_space_value(node);
  if (!value) return -1;
  if (std::strcmp(value, "preserve") == 0) return 1;
  return std::strcmp(value, "default") == 0 ? 0 : -1;
}

// Whether the caller set a run of node's character data (its own leading
// one, or a child's tail) or took an item out of it: the source's runs no
// longer say what it holds, and its text, which the set made what its runs
// give, is written anew.
bool runs_set(const DendrelNode *node, const tree::ElementEdits *edits) noexcept {
  if (edits && (edits->leading_set || (edits->removed && edits->removed->len))) return true;
  for (const GList *link = node->children; link; link = link->next) {
    const tree::ElementEdits *child = tree::edits_of(static_cast<const DendrelNode *>(link->data));
    if (child && child->tail_set) return true;
  }
  return false;
}

template <bool kRich>
bool CheckedPolicy<kRich>::open(const TextBuffer &out, const DendrelNode *node, gsize name_at) noexcept {
  if (declared_attributes_ && !check_declared_attributes(out, node, name_at)) return false;
  Open element{};
  element.node = node;
  const Open *parent = open_.empty() ? nullptr : &open_.top();
  int space = xml_space(node);
  element.preserve = space < 0 ? (parent ? parent->preserve : top_preserve_) : space == 1;
  bool mixed = node->children && node->text && node->text[0];
  bool quiet_above = parent && parent->quiet;
  element.quiet = quiet_above || mixed;
  element.layout = !compact_ && node->children && !quiet_above && !mixed && !element.preserve;
  const tree::FaithfulPart *part = tree::source_part(node, doc_);
  if (part && !(part->end & tree::kFromEntity)) {
    element.part = part;
    element.in_source = true;
    if (part->end & tree::kEmptyTag) {
      element.cursor = element.content_end = tree::part_offset(part->end);
    } else {
      element.cursor = tree::scan::start_tag_end(doc_->source, tree::part_offset(part->start));
      element.content_end = tree::part_offset(part->end);
    }
    // Where white space is laid out anew the runs are blank and go: only
    // the others' need telling whether they hold what was read.
    element.edits = tree::edits_of(node);
    element.raw = raw_allowed_ && !element.layout && element.cursor < element.content_end &&
                  runs_as_read(node) && !runs_set(node, element.edits);
  }
  open_.push(element);
  return true;
}

// Whether an element without children has content in its source that is
// written: anything but white space that may go.
template <bool kRich>
bool CheckedPolicy<kRich>::has_content(const Open &element) const noexcept {
  if (element.edits && element.edits->added && element.edits->added->len) return true;
  if (!element.in_source || element.cursor >= element.content_end) return false;
  if (element.preserve && element.raw) return true;
  const char *s = doc_->source;
  for (gsize p = element.cursor; p < element.content_end; ++p)
    if (s[p] == '<' || (element.raw && !common::is_xml_space(s[p]))) return true;
  return false;
}

// Writes what stands in element's source from its cursor up to `to` (with
// run_only, up to the next child element): comments and processing
// instructions always, on lines of their own at level where the element is
// laid out; its character data where it holds what was read and no white
// space is added; never a child that is no longer there.
template <bool kRich>
void CheckedPolicy<kRich>::emit(TextBuffer &out, Open &element, gsize to, int level,
                         bool run_only) noexcept {
  const char *s = doc_->source;
  while (element.cursor < to) {
    SourceItem item = source_item(s, element.cursor, to);
    switch (item.kind) {
      case SourceItem::end:
        element.cursor = to;
        return;
      case SourceItem::element:
        if (run_only) return;
        break;
      case SourceItem::text:
      case SourceItem::cdata:
        if (element.raw && !element.layout) out.append(s + item.begin, item.end_offset - item.begin);
        break;
      default:
        if (element.edits && tree::removed(element.edits, item.begin)) break;
        if (element.layout) line_start(out, *this, level, "");
        out.append(s + item.begin, item.end_offset - item.begin);
        break;
    }
    element.cursor = item.end_offset;
  }
}

template <bool kRich>
bool CheckedPolicy<kRich>::before_child(TextBuffer &out, const DendrelNode *child, int level) noexcept {
  Open &parent = open_.top();
  if (!parent.in_source) return true;
  const tree::FaithfulPart *part = tree::source_part(child, doc_);
  if (part && !(part->end & tree::kFromEntity) &&
      tree::part_depth(doc_, *part) == tree::part_depth(doc_, *parent.part) + 1) {
    gsize start = tree::part_offset(part->start);
    if (start >= parent.cursor && start < parent.content_end) {
      emit(out, parent, start, level, false);
      parent.cursor = tree::element_end_of(*part);
      return write_added(out, parent, parent.children++, level);
    }
  }
  // A child from elsewhere follows the run of text it was put after.
  if (parent.raw) emit(out, parent, parent.content_end, level, true);
  return write_added(out, parent, parent.children++, level);
}

// The items the caller added before child number index (G_MAXUINT: all that
// are left), on lines of their own where the element is laid out.
template <bool kRich>
bool CheckedPolicy<kRich>::write_added(TextBuffer &out, Open &element, guint index,
                                       int level) noexcept {
  const GPtrArray *added = element.edits ? element.edits->added : nullptr;
  while (added && element.next_added < added->len) {
    auto *item =
        static_cast<const tree::AddedMisc *>(g_ptr_array_index(added, element.next_added));
    if (item->index > index) break;
    ++element.next_added;
    if (element.layout) line_start(out, *this, level, "");
    if (!write_item(out, element.node, *item)) return false;
  }
  return true;
}

// A comment or instruction the caller added, checked as the faithful
// writer checks it: it must read back as it is.
template <bool kRich>
bool CheckedPolicy<kRich>::write_item(TextBuffer &out, const DendrelNode *node,
                                      const tree::AddedMisc &item) noexcept {
  bool comment = item.kind == DENDREL_MISC_COMMENT;
  const char *text = item.text ? item.text : "";
  const char *target = item.target ? item.target : "";
  const char *why = item_fault(item, checker_, doc_->namespaces);
  if (why)
    return fail_quoting(node, comment ? "comment %s %s" : "processing instruction %s %s", text,
                        why);
  if (comment) {
    out.append_literal("<!--");
    out.append(text, std::strlen(text));
    out.append_literal("-->");
  } else {
    out.append_literal("<?");
    out.append(target, std::strlen(target));
    if (*text) out.append(' ');
    out.append(text, std::strlen(text));
    out.append_literal("?>");
  }
  return true;
}

template <bool kRich>
bool CheckedPolicy<kRich>::fail(const DendrelNode *node, const char *format, ...) noexcept {
  if (!error_) return false;
  va_list arguments;
  va_start(arguments, format);
  char *what = g_strdup_vprintf(format, arguments);
  va_end(arguments);
  set_unwritable(error_, top_, node, "%s", what);
  g_free(what);
  return false;
}

template <bool kRich>
bool CheckedPolicy<kRich>::fail_string(const DendrelNode *node, const char *what,
                                const Fault &fault) noexcept {
  char *description = describe(fault);
  fail(node, "%s %s", what, description);
  g_free(description);
  return false;
}

// format holds two %s: the quoted string, then more.
template <bool kRich>
bool CheckedPolicy<kRich>::fail_quoting(const DendrelNode *node, const char *format, const char *string,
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
template <bool kRich>
inline bool CheckedPolicy<kRich>::append_name(TextBuffer &out, const char *name, bool qualified,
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

template <bool kRich>
bool CheckedPolicy<kRich>::append_checked_name(TextBuffer &out, const char *name, bool qualified,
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
template <bool kRich>
const char *CheckedPolicy<kRich>::name_fault(const char *name) noexcept {
  gsize length = 0;
  gssize colon = -1;
  if (!checker_.check(name, true, &length, &colon)) return kNotAName;
  return "is not a qualified name (one colon at most, between two names)";
}

// A name "URI*local": the prefix of URI, a colon and local.
template <bool kRich>
bool CheckedPolicy<kRich>::write_prefixed_name(TextBuffer &out, const DendrelNode *node,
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
    prefix = nullptr;
    if (kRich && !prefix_scope_.empty()) {
      prefix = prefix_scope_.prefix_for(name, uri_length);
      if (prefix && prefix_scope_.first_use_of_outer(prefix) &&
          !declare_outer(node, prefix, prefix_scope_.uri_of(prefix)))
        return false;
    }
    if (!prefix) {
      if (!prefixes_ && !choose_prefixes()) return false;
      prefix = prefixes_->lookup(name, uri_length);
    }
    if (!prefix && !kRich) {
      rich_needed_ = true;  // a declaration of the document binds it
      return false;
    }
    if (!prefix) {
      // The document declares a prefix for it, but not in scope here (a
      // node put in from elsewhere): the element declares one of its own.
      if (!key_) key_ = g_string_new(nullptr);
      g_string_truncate(key_, 0);
      g_string_append_len(key_, name, static_cast<gssize>(uri_length));
      const char *uri = key_->str;
      const char *stored = nullptr;
      prefix = prefixes_->local(uri, &stored);
      if (!declare(local_declarations_, node, prefix, stored)) return false;
      prefix_scope_.bind(static_cast<int>(open_level_), prefix, stored);
    }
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
template <bool kRich>
bool CheckedPolicy<kRich>::write_attributes(TextBuffer &out, const DendrelNode *node,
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
      if (kRich && doc_ && doc_->namespaces && keeps_unbound_prefix(name, length, true))
        return fail_quoting(node, "attribute name %s has a prefix that no namespace binds%s",
                            name);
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
  if (local_declarations_.size()) {
    out.append(local_declarations_.data(), local_declarations_.size());
    local_declarations_.truncate(0);
  }
  return true;
}

// A declaration of prefix for uri, its value checked as any value is.
template <bool kRich>
bool CheckedPolicy<kRich>::declare(TextBuffer &out, const DendrelNode *node, const char *prefix,
                            const char *uri) noexcept {
  if (prefix[0]) {
    out.append_literal(" xmlns:");
    out.append(prefix, std::strlen(prefix));
  } else {
    out.append_literal(" xmlns");
  }
  out.append_literal("=\"");
  Fault fault = append_value(out, uri);
  if (fault.kind != Fault::none) return fail_string(node, "the namespace URI", fault);
  out.append('"');
  return true;
}

// A declaration from above the top (an ancestor's, or the caller's scope),
// used inside and so declared on the top: checked as one of the tree's
// own would be, since expat takes a DTD's default xmlns:p without judging
// p, and a caller's scope is not judged until used.
template <bool kRich>
bool CheckedPolicy<kRich>::declare_outer(const DendrelNode *node, const char *prefix,
                                         const char *uri) noexcept {
  gsize length = 0;
  gssize colon = -1;
  if (!checker_.check(prefix, false, &length, &colon) || std::strcmp(prefix, "xmlns") == 0)
    return fail_quoting(node, "the prefix %s declared above the written top %s", prefix,
                        kNotAName);
  gsize uri_length = std::strlen(uri);
  bool xml = std::strcmp(prefix, "xml") == 0;
  if (!uri_length || xml != is_xml_namespace(uri, uri_length) ||
      is_xmlns_namespace(uri, uri_length))
    return fail_quoting(node, "the prefix %s declared above the written top %s", prefix,
                        "binds a namespace that the namespace rules refuse it");
  return declare(late_declarations_, node, prefix, uri);
}

// Whether node has an attribute "xmlns:" prefix of its own (put in by hand
// into a namespace-mode tree): that one is written, and binds.
const DendrelAttribute *own_declaration(const DendrelNode *node, const char *prefix) noexcept {
  for (const GList *link = node->attributes; link; link = link->next) {
    auto *attribute = static_cast<const DendrelAttribute *>(link->data);
    if (attribute && attribute->name && attribute->value &&
        std::strncmp(attribute->name, "xmlns:", 6) == 0 &&
        std::strcmp(attribute->name + 6, prefix) == 0)
      return attribute;
  }
  return nullptr;
}

// The prefix that node's name is written with: for an element of a
// faithful tree the one its start tag had, while it is bound to the same
// namespace here; for others the default namespace when it is uri, else
// the innermost prefix of the document's bound to uri. Null for none: the
// default namespace then holds it, declared where needed.
template <bool kRich>
const char *CheckedPolicy<kRich>::element_prefix(const DendrelNode *node, const char *uri) noexcept {
  const tree::FaithfulPart *part = tree::source_part(node, nullptr);
  if (part && !(part->end & tree::kFromEntity)) {
    const char *s = tree::part_doc(*part)->source + tree::part_offset(part->start) + 1;
    gsize length = 0;
    while (s[length] != ':' && !common::is_xml_space(s[length]) && s[length] != '>' &&
           s[length] != '/')
      ++length;
    if (s[length] != ':') return nullptr;
    if (!key_) key_ = g_string_new(nullptr);
    g_string_truncate(key_, 0);
    g_string_append_len(key_, s, static_cast<gssize>(length));
    const char *bound = prefix_scope_.uri_of(key_->str);
    if (bound && std::strcmp(bound, uri) == 0) return prefix_scope_.stored_prefix(key_->str);
  }
  const char *in_scope = scope_.in_scope();
  if (in_scope && std::strcmp(in_scope, uri) == 0) return nullptr;
  return prefix_scope_.prefix_for(uri, std::strlen(uri));
}

// The declarations that node made in the document (the tree keeps them in
// a namespace-mode read), on its start tag again, and at the top those of
// the elements above it. A default one goes with an element written with a
// prefix; for one without, the default namespace is declared where needed.
template <bool kRich>
bool CheckedPolicy<kRich>::write_namespace_declarations(TextBuffer &out, const DendrelNode *node,
                                                 int level, const char *uri,
                                                 const char *prefix) noexcept {
  char **const *slot = tree::namespaces_of(node);
  if (!slot || !*slot) return true;
  for (char **pair = *slot; pair[0] && pair[1]; pair += 2) {
    if (!pair[0][0]) {
      // Without a prefix the element keeps its own namespace: its default
      // declaration goes where the document had it, when one is needed.
      if (!prefix) {
        const char *in_scope = scope_.in_scope();
        if (!uri || std::strcmp(pair[1], uri) != 0 || (in_scope && std::strcmp(in_scope, uri) == 0))
          continue;
      }
      if (!declare(out, node, "", pair[1])) return false;
      scope_.declare(level, pair[1]);
      continue;
    }
    if (const DendrelAttribute *own = own_declaration(node, pair[0])) {
      prefix_scope_.bind(level, pair[0], own->value);
      continue;
    }
    // expat takes a DTD's default of xmlns:p without judging p, which the
    // namespace rules want an NCName.
    gsize length = 0;
    gssize colon = -1;
    if (!checker_.check(pair[0], false, &length, &colon) || pair[0][length])
      return fail_quoting(node, "the prefix %s declared here %s", pair[0], kNotAName);
    if (!declare(out, node, pair[0], pair[1])) return false;
  }
  return true;
}

// A declaration that the tree holds as an attribute (xmlns or xmlns:p),
// against the namespace rules: xml is bound to its own namespace alone,
// xmlns to none, no other prefix to either of theirs, and a prefix is never
// undeclared.
template <bool kRich>
bool CheckedPolicy<kRich>::check_declaration(const DendrelNode *node, const char *name,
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
template <bool kRich>
bool CheckedPolicy<kRich>::choose_prefixes() noexcept {
  prefixes_ = new Prefixes(top_, outer_);
  return !past_declarations_ || write_declarations(late_declarations_);
}

template <bool kRich>
bool CheckedPolicy<kRich>::write_declarations(TextBuffer &out) noexcept {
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
template <bool kRich>
inline bool CheckedPolicy<kRich>::start_tag(TextBuffer &out, const DendrelNode *node,
                                     int level) noexcept {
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
  char **const *slot = tree::namespaces_of(node);
  bool declares = slot && *slot;
  const char *prefix = nullptr;
  gsize name_at = 0;
  if constexpr (kRich) {
    open_level_ = level;
    name_at = out.size();
    if ((declares || !prefix_scope_.empty()) &&
        !write_prefix(out, node, level, declares, uri && !xml_prefix ? uri : nullptr, &prefix))
      return false;
  } else if (declares) {
    rich_needed_ = true;
    return false;
  }
  gsize length = 0;
  if (xml_prefix) out.append_literal("xml:");
  if (!append_name(out, name, !uri, &length))
    return fail_quoting(node, "name %s %s", name, uri ? kNotAName : name_fault(name));
  if (kRich && declares &&
      !write_namespace_declarations(out, node, level, xml_prefix ? nullptr : uri, prefix))
    return false;
  // A name written as it is may keep a prefix that no declaration binds
  // (a plain-mode tree of a document that was not namespace-well-formed),
  // never the one that only declarations take.
  if (!uri && length > 6 && std::strncmp(name, "xmlns:", 6) == 0)
    return fail_quoting(node, "name %s has the prefix reserved for declarations%s", name);
  if (kRich && !uri && doc_ && doc_->namespaces && keeps_unbound_prefix(name, length, false))
    return fail_quoting(node, "name %s has a prefix that no namespace binds%s", name);
  const char *xmlns = nullptr;
  if (node->attributes && !write_attributes(out, node, &xmlns)) return false;
  // An element outside any namespace, with no xmlns attribute and none in
  // scope, changes nothing: most trees have only such elements.
  if ((uri || xmlns || !scope_.none_in_scope()) &&
      !enter_scope(out, node, level, uri, xml_prefix || prefix, xmlns))
    return false;
  if (level == 0) {
    past_declarations_ = true;
    declarations_at_ = out.size();
    if (prefixes_ && !write_declarations(out)) return false;
  }
  if (kRich && doc_) return open(out, node, name_at);
  return true;
}

// The document's own declarations of node come into scope of its name;
// *prefix receives the prefix that the name of an element in uri (null
// for none, or one of the XML namespace) is written with, and it is written.
template <bool kRich>
bool CheckedPolicy<kRich>::write_prefix(TextBuffer &out, const DendrelNode *node, int level,
                                 bool declares, const char *uri, const char **prefix) noexcept {
  if (declares)
    for (char **pair = *tree::namespaces_of(node); pair[0] && pair[1]; pair += 2)
      if (pair[0][0]) prefix_scope_.bind(level, pair[0], pair[1]);
  if (!uri || prefix_scope_.empty()) return true;
  const char *chosen = element_prefix(node, uri);
  if (!chosen) return true;
  if (prefix_scope_.first_use_of_outer(chosen) &&
      !declare_outer(node, chosen, prefix_scope_.uri_of(chosen)))
    return false;
  prefixed_.push(Prefixed{node, chosen});
  out.append(chosen, std::strlen(chosen));
  out.append(':');
  *prefix = chosen;
  return true;
}

template <bool kRich>
bool CheckedPolicy<kRich>::enter_scope(TextBuffer &out, const DendrelNode *node, int level,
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

// The ancestors of node that declare prefixes, nearest first: their
// declarations are in scope of its write.
void declaring(const DendrelNode *node, common::Stack<const DendrelNode *> *above) noexcept {
  for (const DendrelNode *up = node->parent; up; up = up->parent)
    if (tree::namespaces_of(up) && *tree::namespaces_of(up)) above->push(up);
}

// CheckedPolicy<true> from the start where node keeps its source or
// declarations above it are in its scope.
char *write_checked(const DendrelNode *node, DendrelWriteFlags flags, int indent, gsize *length,
                    GError **error, bool prolog = true,
                    const char *const *outer = nullptr) noexcept {
  TextBuffer out;
  common::Stack<const DendrelNode *> above;
  declaring(node, &above);
  if (above.empty() && !tree::source_part(node, nullptr) && !(outer && outer[0] && outer[1])) {
    CheckedPolicy<false> plain(flags, indent, error, prolog, nullptr);
    if (lay_out(out, node, plain)) return out.release(length);
    if (!plain.rich_needed()) return nullptr;
    out.truncate(0);
  }
  CheckedPolicy<true> rich(flags, indent, error, prolog, outer);
  rich.declared_above(&above);
  if (!lay_out(out, node, rich)) return nullptr;
  return out.release(length);
}

// A scope in pairs: its declarations are judged where they are used.
bool check_scope(const char *const *scope, GError **error) noexcept {
  for (const char *const *pair = scope; pair && pair[0]; pair += 2)
    if (!pair[1]) {
      g_set_error(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT,
                  "scope: the prefix '%s' has no URI", pair[0]);
      return false;
    }
  return true;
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

char *write_checked_inside(const DendrelNode *node, DendrelWriteFlags flags, int indent,
                           gsize *length, GError **error) noexcept {
  if (length) *length = 0;
  return write_checked(node, flags, indent, length, error, false);
}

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

char *dendrel_write_string_scoped(const DendrelNode *node, const char *const *scope,
                                  DendrelWriteFlags flags, int indent, gsize *length,
                                  GError **error) noexcept {
  if (length) *length = 0;
  if (!dendrel::write::check_arguments(node, indent, error) ||
      !dendrel::write::check_scope(scope, error))
    return nullptr;
  if ((flags & DENDREL_WRITE_FAITHFUL) && scope && scope[0]) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT,
                        "a scope is not taken with DENDREL_WRITE_FAITHFUL");
    return nullptr;
  }
  if (flags & DENDREL_WRITE_FAITHFUL)
    return dendrel::write::write_faithful(node, flags, indent, length, error);
  return dendrel::write::write_checked(node, flags, indent, length, error, true, scope);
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
