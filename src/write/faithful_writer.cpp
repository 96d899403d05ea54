// The faithful writer: a tree read with DENDREL_PARSE_FAITHFUL written back
// as its source, with only what changed written anew.
//
// Each element that still stands where it was read is written from the
// source: its start tag when its fingerprint says that its fields hold what
// was read (else the tag is patched, attribute by attribute), the source
// between its children as it is, with what a removed child took, and its end
// tag. Elements that came from elsewhere go through the checked writer.
// Iterative: the height of a tree costs heap, not call stack.
#include <cerrno>
#include <cstring>
#include <vector>

#include "tree/faithful.h"
#include "tree/faithful_declarations.h"
#include "tree/faithful_edits.h"
#include "common/strings.h"
#include "tree/faithful_scan.h"
#include "write/attribute_names.h"
#include "write/faithful_unchanged.h"
#include "write/faithful_writer.h"
#include "write/item_check.h"
#include "write/name_checker.h"
#include "write/text_forms.h"
#include "write/write_internal.h"
#include "write/unwritable.h"
#include "write/xml_chars.h"

namespace dendrel::write {
namespace {

using tree::FaithfulDoc;
using tree::FaithfulPart;

constexpr const char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";

// Elements of vectors are types of this file's own: instantiations for
// others would be exported from the library.
template <typename T>
struct Own {
  T value;
};

using common::is_xml_space;

// ---- Scanning the source, which expat accepted: every construct is whole.

using tree::scan::element_end;
using tree::scan::Markup;
using tree::scan::markup_at;
using tree::scan::markup_end;
using tree::scan::start_tag_end;

gsize end_tag_end(const char *s, gsize at) noexcept {
  return markup_end(s, at, Markup::end_tag);
}

// ---- A start tag taken apart.

struct RawAttribute {
  gsize space;        // the white space before it
  gsize name, name_end;
  gsize value, value_end;  // inside the quotes
  gsize end;          // past the closing quote
  bool declaration;   // xmlns or xmlns:... in namespace mode
};

struct RawTag {
  gsize name, name_end;
  std::vector<RawAttribute> attributes;
  gsize tail;  // the white space before > or />
  gsize close;  // the > or />
  gsize end;
};

bool is_name_end(char c) noexcept { return is_xml_space(c) || c == '/' || c == '>' || c == '='; }

// The name and the end of a start tag, without its attributes.
RawTag quick_tag(const char *s, gsize at) noexcept {
  RawTag tag;
  tag.name = at + 1;
  gsize p = tag.name;
  while (!is_name_end(s[p])) ++p;
  tag.name_end = p;
  tag.end = start_tag_end(s, at);
  tag.close = s[tag.end - 2] == '/' ? tag.end - 2 : tag.end - 1;
  tag.tail = tag.close;
  return tag;
}

RawTag split_tag(const char *s, gsize at, bool namespaces) noexcept {
  RawTag tag;
  gsize p = at + 1;
  tag.name = p;
  while (!is_name_end(s[p])) ++p;
  tag.name_end = p;
  for (;;) {
    gsize space = p;
    while (is_xml_space(s[p])) ++p;
    if (s[p] == '>' || s[p] == '/') {
      tag.tail = space;
      tag.close = p;
      tag.end = s[p] == '>' ? p + 1 : p + 2;
      return tag;
    }
    RawAttribute attribute;
    attribute.space = space;
    attribute.name = p;
    while (!is_name_end(s[p])) ++p;
    attribute.name_end = p;
    while (s[p] != '"' && s[p] != '\'') ++p;
    char quote = s[p];
    attribute.value = p + 1;
    p = static_cast<gsize>(std::strchr(s + p + 1, quote) - s);
    attribute.value_end = p;
    attribute.end = ++p;
    gsize length = attribute.name_end - attribute.name;
    const char *name = s + attribute.name;
    attribute.declaration = namespaces && ((length == 5 && std::memcmp(name, "xmlns", 5) == 0) ||
                                           (length > 6 && std::memcmp(name, "xmlns:", 6) == 0));
    tag.attributes.push_back(attribute);
  }
}

// ---- Decoding what the source wrote, as expat reported it.

// Appends the value of an attribute written as [p, end) to out, as a
// parser normalizes it; false when it holds what this cannot tell (a
// reference to an entity not declared in the internal subset, or one
// nested too deep).
bool decode_value(const FaithfulDoc *doc, const char *p, const char *end, GString *out,
                  int depth) noexcept {
  if (depth > 8) return false;
  while (p < end) {
    char c = *p;
    if (c == '\r') {
      g_string_append_c(out, ' ');
      p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
      continue;
    }
    if (c == '\t' || c == '\n') {
      g_string_append_c(out, ' ');
      ++p;
      continue;
    }
    if (c != '&') {
      g_string_append_c(out, c);
      ++p;
      continue;
    }
    const char *semicolon = static_cast<const char *>(std::memchr(p, ';', end - p));
    if (!semicolon) return false;
    const char *name = p + 1;
    gsize length = static_cast<gsize>(semicolon - name);
    p = semicolon + 1;
    if (length > 1 && name[0] == '#') {
      gunichar code = name[1] == 'x' ? g_ascii_strtoull(name + 2, nullptr, 16)
                                     : g_ascii_strtoull(name + 1, nullptr, 10);
      g_string_append_unichar(out, code);
      continue;
    }
    static const struct {
      const char *name;
      char c;
    } kPredefined[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
    bool found = false;
    for (const auto &entity : kPredefined)
      if (std::strlen(entity.name) == length && std::memcmp(entity.name, name, length) == 0) {
        g_string_append_c(out, entity.c);
        found = true;
      }
    if (found) continue;
    if (!doc->entities) return false;
    char *key = g_strndup(name, length);
    auto *text = static_cast<const char *>(g_hash_table_lookup(doc->entities, key));
    g_free(key);
    if (!text || !decode_value(doc, text, text + std::strlen(text), out, depth + 1)) return false;
  }
  return true;
}

// A value of a type other than CDATA: spaces collapsed, none at the ends.
void collapse_spaces(GString *value) noexcept {
  gsize to = 0;
  for (gsize from = 0; from < value->len; ++from) {
    char c = value->str[from];
    if (c == ' ' && (to == 0 || value->str[to - 1] == ' ')) continue;
    value->str[to++] = c;
  }
  if (to && value->str[to - 1] == ' ') --to;
  g_string_truncate(value, to);
}

// ---- Namespaces in scope: the declarations of the node and the nodes above.

// The URI bound to prefix (length bytes) where node stands; "" for the
// default namespace undeclared, null for an unbound prefix.
const char *resolve(const DendrelNode *node, const char *prefix, gsize length) noexcept {
  if (length == 3 && std::memcmp(prefix, "xml", 3) == 0) return kXmlNamespace;
  for (; node; node = node->parent) {
    char **const *vector = tree::namespaces_of(node);
    if (!vector || !*vector) continue;
    for (char **pair = *vector; pair[0] && pair[1]; pair += 2)
      if (std::strlen(pair[0]) == length && std::memcmp(pair[0], prefix, length) == 0)
        return pair[1];
  }
  return length == 0 ? "" : nullptr;
}

// A qualified name [p, p + length) in stored form: local name and URI for an
// element, URI*local (or the name) for an attribute. False when unbound.
bool stored_name(const DendrelNode *node, const char *p, gsize length, bool element,
                 GString *name, const char **uri) noexcept {
  const char *colon = static_cast<const char *>(std::memchr(p, ':', length));
  const char *local = colon ? colon + 1 : p;
  gsize local_length = length - static_cast<gsize>(local - p);
  *uri = nullptr;
  g_string_truncate(name, 0);
  if (!colon && !element) {
    g_string_append_len(name, p, static_cast<gssize>(length));
    return true;
  }
  const char *bound = resolve(node, p, colon ? static_cast<gsize>(colon - p) : 0);
  if (!bound) return false;
  if (*bound) *uri = bound;
  if (element || !*bound) {
    g_string_append_len(name, local, static_cast<gssize>(local_length));
    return true;
  }
  g_string_append(name, bound);
  g_string_append_c(name, '*');
  g_string_append_len(name, local, static_cast<gssize>(local_length));
  return true;
}

// ---- What changed in a start tag.

struct SourceAttribute {
  int raw = -1;         // index among the tag's attributes; -1 for a default
  char *name = nullptr;  // stored form
  char *value = nullptr;
  const DendrelAttribute *now = nullptr;  // the attribute that holds it now
  bool has_default = false;  // the DTD gives it a default
};

struct TagDiff {
  bool known = false;  // every field of the tag was decoded
  bool name_same = false;
  bool namespace_same = false;
  guint64 fingerprint = 0;  // of the fields as read, when known
  std::vector<SourceAttribute> attributes;
  ~TagDiff() {
    for (SourceAttribute &attribute : attributes) {
      g_free(attribute.name);
      g_free(attribute.value);
    }
  }
};

bool same(const char *a, const char *b) noexcept {
  return a == b || (a && b && std::strcmp(a, b) == 0);
}

// Decodes the start tag of node as read and compares it with node's fields.
void diff_tag(const FaithfulDoc *doc, const DendrelNode *node, const RawTag &tag, TagDiff *diff) noexcept {
  const char *s = doc->source;
  GString *name = g_string_new(nullptr);
  const char *uri = nullptr;
  bool known = true;
  if (doc->namespaces) {
    known = stored_name(node, s + tag.name, tag.name_end - tag.name, true, name, &uri);
  } else {
    g_string_append_len(name, s + tag.name, static_cast<gssize>(tag.name_end - tag.name));
  }
  diff->name_same = known && same(name->str, node->name);
  diff->namespace_same = known && same(uri, node->namespace_uri);
  guint64 h = tree::hash_string(tree::kSeed0, name->str);
  h = tree::hash_string(h, uri);
  char *element = g_strndup(s + tag.name, tag.name_end - tag.name);
  GString *value = g_string_new(nullptr);
  for (gsize i = 0; i < tag.attributes.size(); ++i) {
    const RawAttribute &raw = tag.attributes[i];
    if (raw.declaration) continue;
    SourceAttribute attribute;
    attribute.raw = static_cast<int>(i);
    bool bound = true;
    if (doc->namespaces) {
      const char *attribute_uri = nullptr;
      bound = stored_name(node, s + raw.name, raw.name_end - raw.name, false, name, &attribute_uri);
    } else {
      g_string_assign(name, "");
      g_string_append_len(name, s + raw.name, static_cast<gssize>(raw.name_end - raw.name));
    }
    g_string_truncate(value, 0);
    bool decoded = bound && decode_value(doc, s + raw.value, s + raw.value_end, value, 0);
    if (decoded && doc->tokenized) {
      char *key = g_strdup_printf("%s\n%.*s", element, static_cast<int>(raw.name_end - raw.name),
                                  s + raw.name);
      auto *type = static_cast<const char *>(g_hash_table_lookup(doc->tokenized, key));
      g_free(key);
      if (type && *type) collapse_spaces(value);
    }
    if (!decoded) known = false;
    if (doc->defaults) {
      char *key = g_strdup_printf("%s\n%.*s", element, static_cast<int>(raw.name_end - raw.name),
                                  s + raw.name);
      attribute.has_default = g_hash_table_contains(doc->defaults, key);
      g_free(key);
    }
    attribute.name = g_strdup(name->str);
    attribute.value = decoded ? g_strdup(value->str) : nullptr;
    diff->attributes.push_back(attribute);
  }
  // Defaults the DTD gave, in the order it declared them, for those the
  // tag did not specify.
  if (doc->defaults) {
    GHashTableIter iter;
    gpointer key, default_value;
    struct Default {
      const char *first, *second;
    };
    std::vector<Default> defaults;
    g_hash_table_iter_init(&iter, doc->defaults);
    while (g_hash_table_iter_next(&iter, &key, &default_value)) {
      auto *k = static_cast<const char *>(key);
      gsize length = std::strlen(element);
      if (std::strncmp(k, element, length) != 0 || k[length] != '\n') continue;
      defaults.push_back(Default{k + length + 1, static_cast<const char *>(default_value)});
    }
    // A hash table keeps no order: the order of declaration cannot be
    // told, so a tag with defaults is compared by name only.
    if (!defaults.empty()) known = false;
    for (const Default &entry : defaults) {
      const char *attribute_name = entry.first;
      const char *default_text = entry.second;
      gsize length = std::strlen(attribute_name);
      if (doc->namespaces && (std::strcmp(attribute_name, "xmlns") == 0 ||
                              std::strncmp(attribute_name, "xmlns:", 6) == 0))
        continue;
      bool specified = false;
      for (const RawAttribute &raw : tag.attributes)
        if (raw.name_end - raw.name == length &&
            std::memcmp(s + raw.name, attribute_name, length) == 0)
          specified = true;
      if (specified) continue;
      SourceAttribute attribute;
      const char *attribute_uri = nullptr;
      if (doc->namespaces) {
        if (!stored_name(node, attribute_name, length, false, name, &attribute_uri)) continue;
      } else {
        g_string_assign(name, attribute_name);
      }
      attribute.name = g_strdup(name->str);
      attribute.value = g_strdup(default_text);
      attribute.has_default = true;
      diff->attributes.push_back(attribute);
    }
  }
  for (SourceAttribute &attribute : diff->attributes) {
    h = tree::hash_string(h, attribute.name);
    h = tree::hash_string(h, attribute.value);
  }
  diff->fingerprint = tree::mum(h ^ tree::kSeed2, tree::kSeed2);
  diff->known = known;
  // Each attribute of the node now, matched to the one of its name as read.
  for (const GList *link = node->attributes; link; link = link->next) {
    auto *now = static_cast<const DendrelAttribute *>(link->data);
    if (!now || !now->name) continue;
    for (SourceAttribute &attribute : diff->attributes)
      if (!attribute.now && std::strcmp(attribute.name, now->name) == 0) {
        attribute.now = now;
        break;
      }
  }
  g_free(element);
  g_string_free(value, TRUE);
  g_string_free(name, TRUE);
}

// ---- The writer.

struct Frame {
  const DendrelNode *node;
  const GList *next;      // the next child to write
  gsize cursor;           // the source written up to here
  gsize content_end;      // the end tag's '<'
  gsize end_tag_end;
  gsize name, name_end;   // the qualified name in the source
  bool empty_tag;         // written as <x/> in the source and still so
  bool text_changed;
  bool text_placed;
  bool renamed;
  bool mixed;             // no white space may be added among the children
  bool compact;           // the children stood with no white space between
                          // them: none is added among them either
  bool preserve;          // xml:space="preserve" holds here
  bool advance;           // stands where it was read: its parent's source goes on after it
  bool added_children;    // children written that the source did not have here
  // The layout around new children, worked out when the first comes:
  bool layout_known;
  bool had_children;      // the source had element children here
  gsize start;            // the start tag's '<'
  gsize content_begin;
  GString *indent;        // the line start of the children
  GString *own_indent;    // the line start of the element
  // Comments, instructions and runs the caller changed (faithful_edits.h):
  const tree::ElementEdits *edits;
  guint index;            // the children met so far
  guint next_added;       // the first of edits->added not written yet
};

class Writer {
 public:
  Writer(const FaithfulDoc *doc, DendrelWriteFlags flags, int indent, GError **error) noexcept
      : doc_(doc), s_(doc->source), flags_(flags), indent_(indent), error_(error) {
    out_ = g_string_sized_new(doc->length + 64);
  }
  ~Writer() {
    if (encoder_ != reinterpret_cast<GIConv>(-1)) g_iconv_close(encoder_);
    if (out_) g_string_free(out_, TRUE);
    for (Frame &frame : frames_) release(frame);
  }

  bool write(const DendrelNode *top, const UnchangedSubtrees &unchanged) noexcept;

  char *take(gsize *length) noexcept {
    if (length) *length = out_->len;
    GString *out = out_;
    out_ = nullptr;
    return g_string_free(out, FALSE);
  }
  const GString *text() const noexcept { return out_; }

 private:
  static void release(Frame &frame) noexcept {
    if (frame.indent) g_string_free(frame.indent, TRUE);
    if (frame.own_indent) g_string_free(frame.own_indent, TRUE);
  }
  void ensure_layout(Frame &frame) noexcept;

  const FaithfulPart *in_place(const DendrelNode *child, const Frame &frame,
                               const FaithfulPart &parent) const noexcept;
  bool enter(const DendrelNode *node, Frame *parent, bool advance) noexcept;
  bool write_foreign(const DendrelNode *node, Frame *parent) noexcept;
  bool write_start_tag(const DendrelNode *node, const FaithfulPart &part, const RawTag &tag,
                       const TagDiff *diff, bool drop_close) noexcept;
  void copy_content(Frame &frame, gsize from, gsize to) noexcept;
  void char_data(Frame &frame, gsize from, gsize to) noexcept;
  bool place_text(Frame &frame) noexcept;
  void finish(Frame &frame) noexcept;
  bool escaped(const DendrelNode *node, const char *text, bool value,
               const char *attribute = nullptr) noexcept;
  bool append_encodable(const DendrelNode *node, const char *begin, const char *end,
                        bool value) noexcept;
  bool holds(const DendrelNode *node, const char *text, const char *what) noexcept;
  bool good_name(const DendrelNode *node, const char *name, bool attribute) noexcept;
  void fail(const DendrelNode *node, const char *description) noexcept;
  bool missing_default(const DendrelNode *node, const char *element) noexcept;
  bool entity_children_hold(const DendrelNode *node) const noexcept;
  void line_start(Frame &frame) noexcept;
  // What the caller changed beyond the public fields, in functions of
  // their own: items added and removed, runs set.
  bool write_added(Frame &frame, guint index, bool last) noexcept;
  bool added_before(Frame &frame, gsize to, guint index, bool last) noexcept;
  bool write_item(const DendrelNode *node, const tree::AddedMisc &item) noexcept;
  bool set_run(Frame &frame, const char *text) noexcept;
  gsize write_run(Frame &frame, gsize from, gsize end, const char *text) noexcept;
  bool after_child(Frame &frame, const DendrelNode *child) noexcept;
  bool write_top(gsize from, gsize to, guint index) noexcept;

  void copy(gsize from, gsize to) noexcept {
    g_string_append_len(out_, s_ + from, static_cast<gssize>(to - from));
  }

  const FaithfulDoc *doc_;
  const char *s_;
  DendrelWriteFlags flags_;
  int indent_;
  GError **error_;
  GString *out_;
  const DendrelNode *top_ = nullptr;
  std::vector<Frame> frames_;
  bool failed_ = false;  // an error is set: nothing is to be returned
  GIConv encoder_ = reinterpret_cast<GIConv>(-1);  // to the document's encoding
  NameChecker names_;
  AttributeNames attribute_names_;  // of the tag at hand
  TextBuffer escape_buffer_;        // a value or text escaped, before its encoding
};

// A child stands where it was read when it is of this document, was read as
// a child of this element, and lies ahead of what is written of it.
const FaithfulPart *Writer::in_place(const DendrelNode *child, const Frame &frame,
                                     const FaithfulPart &parent) const noexcept {
  const FaithfulPart *part = tree::source_part(child, doc_);
  if (!part || (part->end & tree::kFromEntity)) return nullptr;
  guint64 depth = tree::part_depth(doc_, *part);
  if (depth == tree::kDepthUnknown || depth != tree::part_depth(doc_, parent) + 1) return nullptr;
  guint64 start = tree::part_offset(part->start);
  if (start < frame.cursor || start >= frame.content_end) return nullptr;
  return part;
}

// An element read inside an entity's expansion is written by the reference
// that the source holds: it may be left to it only while all that the
// expansion gave is there as it was given. The element's own number of
// children is in its fingerprint.
bool Writer::entity_children_hold(const DendrelNode *node) const noexcept {
  std::vector<Own<const DendrelNode *>> pending{{node}};
  while (!pending.empty()) {
    const DendrelNode *at = pending.back().value;
    pending.pop_back();
    guint32 index = 0;
    for (const GList *link = at->children; link; link = link->next, ++index) {
      auto *child = static_cast<const DendrelNode *>(link->data);
      if (!child) return false;
      const FaithfulPart *part = tree::source_part(child, doc_);
      bool from_entity = part && (part->end & tree::kFromEntity);
      if (at != node && !from_entity) return false;
      if (!from_entity) continue;
      if (tree::entity_index(*part) != index) return false;
      if (!tree::same_fingerprint(tree::full_fingerprint(child), tree::part_fingerprint(doc_, *part)))
        return false;
      pending.push_back({child});
    }
  }
  return true;
}

// The text that the checked writer gives for text (or, with value, for an
// attribute value named attribute), by its own escaping, appended to the
// output; the write fails, as the checked writer's would, where no form of
// it reads back.
bool Writer::escaped(const DendrelNode *node, const char *text, bool value,
                     const char *attribute) noexcept {
  TextBuffer &out = escape_buffer_;
  out.truncate(0);
  Fault fault = value ? append_value(out, text) : append_text(out, text, doc_->text_runs);
  if (fault.kind != Fault::none) {
    char *description = describe(fault);
    char *quoted = attribute ? quote(attribute) : nullptr;
    char *message = value ? g_strdup_printf("the value of attribute %s %s",
                                            quoted ? quoted : "\"\"", description)
                          : g_strdup_printf("the text %s", description);
    fail(node, message);
    g_free(message);
    g_free(quoted);
    g_free(description);
    return false;
  }
  return append_encodable(node, out.data(), out.data() + out.size(), value);
}

// Whether the DTD gives element (a qualified name) a default attribute that
// node lacks: read back, it would have it. Fails the write when so.
bool Writer::missing_default(const DendrelNode *node, const char *element) noexcept {
  if (!doc_->defaults) return false;
  gsize length = std::strlen(element);
  GHashTableIter iter;
  gpointer key;
  g_hash_table_iter_init(&iter, doc_->defaults);
  GString *name = g_string_new(nullptr);
  bool missing = false;
  while (!missing && g_hash_table_iter_next(&iter, &key, nullptr)) {
    auto *k = static_cast<const char *>(key);
    if (std::strncmp(k, element, length) != 0 || k[length] != '\n') continue;
    const char *attribute = k + length + 1;
    if (doc_->namespaces &&
        (std::strcmp(attribute, "xmlns") == 0 || std::strncmp(attribute, "xmlns:", 6) == 0))
      continue;
    const char *uri = nullptr;
    if (doc_->namespaces) {
      if (!stored_name(node, attribute, std::strlen(attribute), false, name, &uri)) continue;
    } else {
      g_string_assign(name, attribute);
    }
    if (dendrel_get_attribute(const_cast<DendrelNode *>(node), name->str)) continue;
    char *message = g_strdup_printf(
        "lacks attribute \"%s\", which the DTD of its document gives it", attribute);
    fail(node, message);
    g_free(message);
    missing = true;
  }
  g_string_free(name, TRUE);
  return missing;
}

// A name the caller gave an element or a new attribute, judged as the
// checked writer judges it: a qualified name, or an NCName where a
// namespace URI goes with it (an element's, or the "URI*local" of an
// attribute in namespace mode).
bool Writer::good_name(const DendrelNode *node, const char *name, bool attribute) noexcept {
  if (!name || !*name) {
    fail(node, attribute ? "an attribute record is null or incomplete" : "the element has no name");
    return false;
  }
  const char *star = attribute && doc_->namespaces ? std::strrchr(name, '*') : nullptr;
  const char *local = star ? star + 1 : name;
  bool qualified = attribute ? !star : !node->namespace_uri;
  gsize length = 0;
  gssize colon = -1;
  bool good = (qualified ? names_.check_qname(local, &length)
                         : names_.check(local, false, &length, &colon)) &&
              length == std::strlen(local);
  bool unbound = good && qualified && doc_->namespaces &&
                 keeps_unbound_prefix(local, length, attribute);
  if (good && !unbound) return true;
  char *quoted = quote(name);
  char *message = g_strdup_printf(unbound ? "%s %s has a prefix that no namespace binds"
                                          : "%s %s is not an XML name",
                                  attribute ? "attribute name" : "name", quoted);
  fail(node, message);
  g_free(message);
  g_free(quoted);
  return false;
}

void Writer::fail(const DendrelNode *node, const char *description) noexcept {
  if (!failed_) set_unwritable(error_, top_, node, "%s", description);
  failed_ = true;
}

// New text for a document in another encoding: a character that it cannot
// hold becomes a reference, where one reads back as the character: in a
// value, or in text for the reader of whole runs (in the default model a
// reference cuts the text in pieces).
bool Writer::append_encodable(const DendrelNode *node, const char *begin, const char *end,
                              bool value) noexcept {
  if (!doc_->encoding) {
    g_string_append_len(out_, begin, end - begin);
    return true;
  }
  if (encoder_ == reinterpret_cast<GIConv>(-1)) encoder_ = g_iconv_open(doc_->encoding, "UTF-8");
  for (const char *p = begin; p < end; p = g_utf8_next_char(p)) {
    const char *next = g_utf8_next_char(p);
    if (static_cast<unsigned char>(*p) < 0x80) {
      g_string_append_c(out_, *p);
      continue;
    }
    char buffer[16];
    char *in = const_cast<char *>(p);
    gsize in_left = static_cast<gsize>(next - p);
    char *to = buffer;
    gsize out_left = sizeof buffer;
    bool encodable = encoder_ != reinterpret_cast<GIConv>(-1) &&
                     g_iconv(encoder_, &in, &in_left, &to, &out_left) != static_cast<gsize>(-1);
    if (encoder_ != reinterpret_cast<GIConv>(-1)) g_iconv(encoder_, nullptr, nullptr, nullptr, nullptr);
    if (encodable) {
      g_string_append_len(out_, p, next - p);
      continue;
    }
    if (!value && !doc_->text_runs) {
      char *message = g_strdup_printf(
          "text holds U+%04X, which %s cannot hold: its reference would cut the text",
          g_utf8_get_char(p), doc_->encoding);
      fail(node, message);
      g_free(message);
      return false;
    }
    g_string_append_printf(out_, "&#x%x;", g_utf8_get_char(p));
  }
  return true;
}

// Whether the document's encoding holds every character of text, which
// goes out where no reference can stand for one (a name, or text of the
// default model); fails the write when not.
bool Writer::holds(const DendrelNode *node, const char *text, const char *what) noexcept {
  if (!doc_->encoding || !text) return true;
  if (encoder_ == reinterpret_cast<GIConv>(-1)) encoder_ = g_iconv_open(doc_->encoding, "UTF-8");
  for (const char *p = text; *p; p = g_utf8_next_char(p)) {
    if (static_cast<unsigned char>(*p) < 0x80) continue;
    char buffer[16];
    char *in = const_cast<char *>(p);
    gsize in_left = static_cast<gsize>(g_utf8_next_char(p) - p);
    char *to = buffer;
    gsize out_left = sizeof buffer;
    bool encodable = encoder_ != reinterpret_cast<GIConv>(-1) &&
                     g_iconv(encoder_, &in, &in_left, &to, &out_left) != static_cast<gsize>(-1);
    if (encoder_ != reinterpret_cast<GIConv>(-1)) g_iconv(encoder_, nullptr, nullptr, nullptr, nullptr);
    if (encodable) continue;
    char *message = g_strdup_printf("%s holds U+%04X, which %s cannot hold", what,
                                    g_utf8_get_char(p), doc_->encoding);
    fail(node, message);
    g_free(message);
    return false;
  }
  return true;
}

void Writer::line_start(Frame &frame) noexcept {
  ensure_layout(frame);
  if (frame.mixed || frame.compact) return;
  g_string_append_c(out_, '\n');
  g_string_append_len(out_, frame.indent->str, static_cast<gssize>(frame.indent->len));
}

// A node from outside the source, as the checked writer writes it, its
// lines indented to fit where they go.
bool Writer::write_foreign(const DendrelNode *node, Frame *parent) noexcept {
  if (parent) ensure_layout(*parent);
  bool compact = !parent || parent->mixed || parent->compact;
  auto flags = static_cast<DendrelWriteFlags>(
      (flags_ & ~(DENDREL_WRITE_FAITHFUL | DENDREL_WRITE_DECLARATION)) |
      (doc_->text_runs ? DENDREL_WRITE_TEXT_RUNS : 0) | (compact ? DENDREL_WRITE_COMPACT : 0));
  int indent = indent_;
  if (parent && !compact) {
    // Indentation inside a text would change it: such a subtree goes out
    // in one line.
    GList *all = dendrel_get_all_tags(const_cast<DendrelNode *>(node));
    for (GList *link = all; link; link = link->next) {
      auto *at = static_cast<const DendrelNode *>(link->data);
      if (at && at->text && std::strchr(at->text, '\n')) flags = static_cast<DendrelWriteFlags>(flags | DENDREL_WRITE_COMPACT);
    }
    g_list_free(all);
  }
  GError *inner = nullptr;
  gsize length = 0;
  char *written = write_checked_inside(node, flags, indent, &length, &inner);
  if (!written) {
    fail(node, inner ? inner->message : "cannot be written");
    if (inner) g_error_free(inner);
    return false;
  }
  // The DTD would give a default that the node lacks; or the encoding
  // cannot hold a character that only a reference could give, and none
  // can stand in a name, nor in text of the default model (it would cut
  // the text in pieces).
  GList *all = dendrel_get_all_tags(const_cast<DendrelNode *>(node));
  bool defaults_hold = true;
  for (GList *link = all; link && defaults_hold; link = link->next) {
    auto *at = static_cast<const DendrelNode *>(link->data);
    if (!at) continue;
    if (at->name) defaults_hold = !missing_default(at, at->name);
    defaults_hold = defaults_hold && holds(at, at->name, "name") &&
                    (doc_->text_runs || holds(at, at->text, "text"));
    for (const GList *a = at->attributes; a && defaults_hold; a = a->next) {
      auto *attribute = static_cast<const DendrelAttribute *>(a->data);
      const char *name = attribute ? attribute->name : nullptr;
      const char *star = name && doc_->namespaces ? std::strrchr(name, '*') : nullptr;
      defaults_hold = holds(at, star ? star + 1 : name, "attribute name");
    }
  }
  g_list_free(all);
  if (!defaults_hold) {
    g_free(written);
    return false;
  }
  while (length && written[length - 1] == '\n') --length;
  // Below a default namespace, an element in none declares so.
  gsize name_end = 1;
  while (name_end < length && !is_xml_space(written[name_end]) && written[name_end] != '>' &&
         written[name_end] != '/')
    ++name_end;
  bool undeclare = false;
  if (doc_->namespaces && parent && !node->namespace_uri) {
    const char *in_scope = resolve(parent->node, "", 0);
    undeclare = in_scope && *in_scope;
  }
  const char *indent_text = parent ? parent->indent->str : "";
  gsize start = 0;
  for (gsize i = 0; i < length; ++i) {
    if (i == name_end && undeclare) {
      g_string_append_len(out_, written + start, static_cast<gssize>(i - start));
      g_string_append(out_, " xmlns=\"\"");
      start = i;
    }
    if (written[i] == '\n' && parent && !(flags & DENDREL_WRITE_COMPACT)) {
      g_string_append_len(out_, written + start, static_cast<gssize>(i + 1 - start));
      g_string_append(out_, indent_text);
      start = i + 1;
    }
  }
  g_string_append_len(out_, written + start, static_cast<gssize>(length - start));
  g_free(written);
  return true;
}

// The start tag as the source has it, patched where the fields changed.
bool Writer::write_start_tag(const DendrelNode *node, const FaithfulPart &part, const RawTag &tag,
                             const TagDiff *diff, bool drop_close) noexcept {
  gsize start = tree::part_offset(part.start);
  if (!diff && !drop_close) {
    copy(start, tag.end);
    return true;
  }
  if (!diff) {
    copy(start, tag.close);
    g_string_append_c(out_, '>');
    return true;
  }
  g_string_append_c(out_, '<');
  const char *colon = static_cast<const char *>(
      std::memchr(s_ + tag.name, ':', tag.name_end - tag.name));
  if (diff->name_same) {
    copy(tag.name, tag.name_end);
  } else {
    if (!good_name(node, node->name, false) || !holds(node, node->name, "name")) return false;
    if (doc_->namespaces && colon) copy(tag.name, static_cast<gsize>(colon - s_) + 1);
    g_string_append(out_, node->name ? node->name : "");
  }
  // Which attributes keep their bytes: those of the source, in their order,
  // that the node still has in the same order.
  std::vector<Own<const DendrelAttribute *>> now;
  for (const GList *link = node->attributes; link; link = link->next) {
    auto *attribute = static_cast<const DendrelAttribute *>(link->data);
    // As the checked writer judges a record set by hand.
    if (!attribute || !attribute->name || !attribute->value) {
      fail(node, "an attribute record is null or incomplete");
      return false;
    }
    now.push_back({attribute});
  }
  // Two of one name, which a caller may give an element through its list,
  // would not read back: the checked writer refuses them too. The stored
  // form is the written name's own in either mode.
  attribute_names_.clear();
  for (const Own<const DendrelAttribute *> &attribute : now)
    if (attribute.value && attribute.value->name)
      attribute_names_.add("", 0, attribute.value->name, std::strlen(attribute.value->name),
                           attribute.value->name);
  if (const char *twice = attribute_names_.repeated()) {
    char *quoted = quote(twice);
    char *message = g_strdup_printf("attribute %s is written twice", quoted);
    fail(node, message);
    g_free(message);
    g_free(quoted);
    return false;
  }
  // The source attribute kept for each, and whether each source one is kept.
  std::vector<Own<int>> raw_of(now.size(), Own<int>{-1});
  std::vector<Own<bool>> keep(diff->attributes.size(), Own<bool>{false});
  gsize last = 0;
  bool any = false;
  for (gsize i = 0; i < diff->attributes.size(); ++i) {
    const SourceAttribute &source = diff->attributes[i];
    if (!source.now || source.raw < 0) continue;
    gsize at = 0;
    while (now[at].value != source.now) ++at;
    if (any && at < last) continue;
    keep[i].value = true;
    raw_of[at].value = static_cast<int>(i);
    last = at;
    any = true;
  }
  // What the DTD gives back cannot be removed; an unchanged default is left
  // to it where the parser puts it, after every attribute written.
  bool renamed = !diff->name_same;
  for (const SourceAttribute &source : diff->attributes)
    if (source.has_default && !source.now) {
      char *message = g_strdup_printf(
          "attribute \"%s\" has a default in the DTD: it cannot be removed", source.name);
      fail(node, message);
      g_free(message);
      return false;
    }
  // The name as the tag will spell it: the prefix kept.
  GString *qname = g_string_new(nullptr);
  if (doc_->namespaces && colon)
    g_string_append_len(qname, s_ + tag.name, static_cast<gssize>(colon - s_ - tag.name + 1));
  g_string_append(qname, node->name ? node->name : "");
  if (renamed && doc_->defaults && missing_default(node, qname->str)) {
    g_string_free(qname, TRUE);
    return false;
  }
  std::vector<Own<bool>> is_default(now.size(), Own<bool>{false});
  gsize explicit_end = 0;  // past the last attribute that must be written
  for (gsize k = 0; k < now.size(); ++k) {
    const DendrelAttribute *attribute = now[k].value;
    for (const SourceAttribute &source : diff->attributes)
      if (source.raw < 0 && source.now == attribute && attribute &&
          same(source.value, attribute->value))
        is_default[k].value = !renamed;
    if (!is_default[k].value) explicit_end = k + 1;
  }
  // The spacing of a new attribute: what stands before the last one.
  GString *spacing = g_string_new(" ");
  if (!tag.attributes.empty()) {
    const RawAttribute &raw = tag.attributes.back();
    g_string_assign(spacing, "");
    g_string_append_len(spacing, s_ + raw.space, static_cast<gssize>(raw.name - raw.space));
  }
  gsize next_now = 0;  // the attributes of the node written so far
  auto write_new = [&](gsize upto) -> bool {
    for (; next_now < upto; ++next_now) {
      const DendrelAttribute *attribute = now[next_now].value;
      if (!attribute || raw_of[next_now].value >= 0) continue;
      if (is_default[next_now].value && next_now >= explicit_end) continue;
      const char *name = attribute->name;
      const char *star = doc_->namespaces && name ? std::strrchr(name, '*') : nullptr;
      if (!good_name(node, name, true) || !holds(node, star ? star + 1 : name, "attribute name"))
        return false;
      g_string_append_len(out_, spacing->str, static_cast<gssize>(spacing->len));
      if (star) {
        // A prefix bound to the URI where the element stands, or one made.
        char *uri = g_strndup(name, static_cast<gsize>(star - name));
        const char *prefix = std::strcmp(uri, kXmlNamespace) == 0 ? "xml" : nullptr;
        for (const DendrelNode *at = node; !prefix && at; at = at->parent) {
          char **const *vector = tree::namespaces_of(at);
          if (!vector || !*vector) continue;
          for (char **pair = *vector; pair[0] && pair[1]; pair += 2)
            if (*pair[0] && std::strcmp(uri, pair[1]) == 0 &&
                same(resolve(node, pair[0], std::strlen(pair[0])), pair[1]))
              prefix = pair[0];
        }
        char numbered[24];
        if (!prefix) {
          for (int n = 1; !prefix; ++n) {
            g_snprintf(numbered, sizeof numbered, "ns%d", n);
            if (!resolve(node, numbered, std::strlen(numbered))) prefix = numbered;
          }
          g_string_append_printf(out_, "xmlns:%s=\"", prefix);
          bool written = escaped(node, uri, true);
          g_string_append(out_, "\"");
          g_string_append_len(out_, spacing->str, static_cast<gssize>(spacing->len));
          if (!written) {
            g_free(uri);
            return false;
          }
        }
        g_string_append_printf(out_, "%s:%s", prefix, star + 1);
        g_free(uri);
      } else {
        g_string_append(out_, name);
      }
      g_string_append(out_, "=\"");
      if (!escaped(node, attribute->value ? attribute->value : "", true, name)) return false;
      g_string_append_c(out_, '"');
    }
    return true;
  };
  bool ok = true;
  for (gsize r = 0; ok && r < tag.attributes.size(); ++r) {
    const RawAttribute &raw = tag.attributes[r];
    if (raw.declaration) {
      copy(raw.space, raw.end);
      continue;
    }
    gsize i = 0;
    while (i < diff->attributes.size() && diff->attributes[i].raw != static_cast<int>(r)) ++i;
    if (i == diff->attributes.size() || !keep[i].value) continue;  // removed, or written anew
    const SourceAttribute &source = diff->attributes[i];
    gsize at = 0;
    while (now[at].value != source.now) ++at;
    ok = write_new(at);
    if (!ok) break;
    next_now = at + 1;
    bool normalized_by_name = false;
    if (renamed && doc_->tokenized) {
      // Its normalization came with the element's name.
      int name_length = static_cast<int>(raw.name_end - raw.name);
      char *old_key = g_strdup_printf("%.*s\n%.*s", static_cast<int>(tag.name_end - tag.name),
                                      s_ + tag.name, name_length, s_ + raw.name);
      char *new_key = g_strdup_printf("%s\n%.*s", qname->str, name_length, s_ + raw.name);
      normalized_by_name = g_hash_table_lookup(doc_->tokenized, old_key) ||
                           g_hash_table_lookup(doc_->tokenized, new_key);
      g_free(old_key);
      g_free(new_key);
    }
    if (source.value && same(source.value, source.now->value) && !normalized_by_name) {
      copy(raw.space, raw.end);
    } else {
      copy(raw.space, raw.value);
      char quote = s_[raw.value - 1];
      gsize before = out_->len;
      if (!escaped(node, source.now->value ? source.now->value : "", true, source.now->name))
        ok = false;
      if (quote == '\'') {
        // The checked writer quotes with ": a ' in its text is written as
        // it is, which this quote cannot hold.
        GString *value = g_string_new_len(out_->str + before, out_->len - before);
        g_string_truncate(out_, before);
        for (gsize k = 0; k < value->len; ++k) {
          if (value->str[k] == '\'')
            g_string_append(out_, "&apos;");
          else
            g_string_append_c(out_, value->str[k]);
        }
        g_string_free(value, TRUE);
      }
      g_string_append_c(out_, quote);
    }
  }
  if (ok) ok = write_new(now.size());
  g_string_free(spacing, TRUE);
  g_string_free(qname, TRUE);
  if (!ok) return false;
  copy(tag.tail, drop_close ? tag.close : tag.end);
  if (drop_close) g_string_append_c(out_, '>');
  return true;
}

// Character data of the element, [from, to), when its text changed: white
// space kept, the first run given the new text, the others dropped.
void Writer::char_data(Frame &frame, gsize from, gsize to) noexcept {
  if (!frame.text_changed) {
    copy(from, to);
    return;
  }
  gsize begin = from;
  while (begin < to && is_xml_space(s_[begin])) ++begin;
  if (begin == to && (frame.text_placed || from != frame.cursor)) {
    copy(from, to);
    return;
  }
  gsize end = to;
  while (end > begin && is_xml_space(s_[end - 1])) --end;
  if (!frame.text_placed) {
    copy(from, begin);
    place_text(frame);
  }
  copy(end, to);
}

bool Writer::place_text(Frame &frame) noexcept {
  frame.text_placed = true;
  const char *text = frame.node->text;
  if (!text || !*text) return true;
  return escaped(frame.node, text, false);
}

// The source between two places of the element's content, without the
// children that are no longer there: a removed child takes its line with it.
void Writer::copy_content(Frame &frame, gsize from, gsize to) noexcept {
  gsize p = from;
  gsize run = from;  // where the character data at hand began
  while (p < to) {
    const void *found = std::memchr(s_ + p, '<', to - p);
    gsize at = found ? static_cast<gsize>(static_cast<const char *>(found) - s_) : to;
    if (at == to) break;
    Markup kind = markup_at(s_, at);
    if (kind == Markup::cdata) {
      p = markup_end(s_, at, kind);
      continue;
    }
    char_data(frame, run, at);
    if (kind == Markup::start_tag) {
      gsize end = element_end(s_, at);
      tree::scan::take_line(out_);
      p = end;
      if (!frame.text_changed) {
        // A tail set stays where the child stood: the run is the parent's.
        const tree::ElementEdits *gone = tree::edits_at(doc_, at);
        if (gone && gone->tail_set) p = write_run(frame, p, tree::scan::run_end(s_, p, to), gone->tail);
      }
    } else {
      p = markup_end(s_, at, kind);
      if ((kind == Markup::comment || kind == Markup::pi) && tree::removed(frame.edits, at))
        tree::scan::take_line(out_);
      else
        copy(at, p);
    }
    run = p;
  }
  char_data(frame, run, to);
}

void Writer::finish(Frame &frame) noexcept {
  if (frame.empty_tag) return;
  if (frame.edits && !added_before(frame, frame.content_end, frame.index, true)) return;
  copy_content(frame, frame.cursor, frame.content_end);
  if (frame.text_changed && !frame.text_placed) place_text(frame);
  if (frame.added_children) ensure_layout(frame);
  if (frame.added_children && !frame.had_children && !frame.mixed) {
    // The end tag of an element that had no children goes on a line of its own.
    gsize last = out_->len;
    while (last > 0 && is_xml_space(out_->str[last - 1]) && out_->str[last - 1] != '\n') --last;
    if (last == 0 || out_->str[last - 1] != '\n') {
      g_string_append_c(out_, '\n');
      g_string_append_len(out_, frame.own_indent->str,
                          static_cast<gssize>(frame.own_indent->len));
    }
  }
  bool end_tag = frame.content_end < frame.end_tag_end;  // else <x/> in the source
  if (end_tag && !frame.renamed) {
    copy(frame.content_end, frame.end_tag_end);
    return;
  }
  g_string_append(out_, "</");
  if (frame.renamed) {
    const char *colon = static_cast<const char *>(
        std::memchr(s_ + frame.name, ':', frame.name_end - frame.name));
    if (doc_->namespaces && colon) copy(frame.name, static_cast<gsize>(colon - s_) + 1);
    g_string_append(out_, frame.node->name ? frame.node->name : "");
  } else {
    copy(frame.name, frame.name_end);
  }
  if (!end_tag) {
    g_string_append_c(out_, '>');
    return;
  }
  gsize after = frame.content_end + 2;
  while (!is_xml_space(s_[after]) && s_[after] != '>') ++after;
  copy(after, frame.end_tag_end);
}

void Writer::ensure_layout(Frame &frame) noexcept {
  if (frame.layout_known) return;
  frame.layout_known = true;
  const DendrelNode *node = frame.node;
  frame.preserve = tree::space_preserved(node);
  frame.mixed = (node->text && *node->text) || frame.preserve;
  // The line starts: the element's own, and its children's from the white
  // space before its first child, or one step deeper.
  frame.own_indent = g_string_new(nullptr);
  gsize line = frame.start;
  while (line > 0 && (s_[line - 1] == ' ' || s_[line - 1] == '\t')) --line;
  g_string_append_len(frame.own_indent, s_ + line, static_cast<gssize>(frame.start - line));
  frame.indent = g_string_new(nullptr);
  gsize first = frame.content_begin;
  while (first < frame.content_end && is_xml_space(s_[first])) ++first;
  frame.had_children = first < frame.content_end && s_[first] == '<' &&
                       markup_at(s_, first) != Markup::cdata;
  // Children right after the start tag and right before the end tag.
  frame.compact = frame.had_children && first == frame.content_begin &&
                  s_[frame.content_end - 1] == '>';
  if (frame.had_children) {
    gsize child_line = first;
    while (child_line > frame.content_begin &&
           (s_[child_line - 1] == ' ' || s_[child_line - 1] == '\t'))
      --child_line;
    g_string_append_len(frame.indent, s_ + child_line, static_cast<gssize>(first - child_line));
  } else {
    g_string_assign(frame.indent, frame.own_indent->str);
    if (indent_ < 0)
      g_string_append_c(frame.indent, '\t');
    else
      for (int i = 0; i < (indent_ ? indent_ : 2); ++i) g_string_append_c(frame.indent, ' ');
  }
}

// Starts writing node: from the source when it is one of its elements,
// else as the checked writer writes it. Pushes a frame for its content.
bool Writer::enter(const DendrelNode *node, Frame *parent, bool advance) noexcept {
  const FaithfulPart *part = tree::source_part(node, doc_);
  if (!part || (part->end & tree::kFromEntity)) return write_foreign(node, parent);
  gsize start = tree::part_offset(part->start);
  bool empty = (part->end & tree::kEmptyTag) != 0;
  RawTag tag = quick_tag(s_, start);
  const TagDiff *diff = nullptr;
  TagDiff computed;
  bool text_changed = false;
  guint64 text_now = tree::text_fingerprint(node);
  if (part->end & tree::kEntityChildren) {
    if (!tree::same_fingerprint(tree::full_fingerprint(node), tree::part_fingerprint(doc_, *part)) ||
        !entity_children_hold(node))
      return write_foreign(node, parent);
  } else {
    // Text among children: the number of children still in place counts,
    // and their order, since a child gone joins the runs on either side.
    guint64 extra = 0;
    bool reordered = false;
    if (part->end & tree::kMixed) {
      guint64 count = 0;
      guint64 last = 0;
      for (const GList *link = node->children; link; link = link->next) {
        const FaithfulPart *child = tree::source_part(static_cast<const DendrelNode *>(link->data), doc_);
        if (!child || (child->end & tree::kFromEntity) ||
            tree::part_depth(doc_, *child) != tree::part_depth(doc_, *part) + 1)
          continue;
        guint64 at = tree::part_offset(child->start);
        if (at <= start || at >= tree::part_offset(part->end)) continue;
        if (at < last) reordered = true;
        last = at;
        ++count;
      }
      extra = tree::count_fingerprint(count);
    }
    guint64 kept = tree::part_fingerprint(doc_, *part);
    if (!tree::same_fingerprint(tree::tag_fingerprint(node) ^ text_now ^ extra, kept) || reordered) {
      tag = split_tag(s_, start, doc_->namespaces);
      diff_tag(doc_, node, tag, &computed);
      if (doc_->namespaces && !computed.namespace_same) return write_foreign(node, parent);
      bool tag_same = computed.known && computed.name_same &&
                      computed.fingerprint == tree::tag_fingerprint(node);
      text_changed = reordered || !computed.known ||
                     !tree::same_fingerprint(computed.fingerprint ^ extra ^ text_now, kept);
      if (!tag_same) diff = &computed;
    }
  }
  bool has_children = node->children != nullptr;
  bool has_text = text_changed && node->text && *node->text;
  const tree::ElementEdits *edits = tree::edits_of(node);
  bool edited_content = edits && ((edits->added && edits->added->len) ||
                                  (!text_changed && edits->leading_set && *edits->leading));
  bool opens = empty && (has_children || has_text || edited_content);
  if (!write_start_tag(node, *part, tag, diff, opens)) return false;
  if (empty && !opens) return true;
  Frame frame{};
  frame.node = node;
  frame.next = node->children;
  frame.name = tag.name;
  frame.name_end = tag.name_end;
  frame.empty_tag = false;
  if (empty) {
    frame.cursor = frame.content_end = frame.end_tag_end = tag.end;
  } else {
    frame.cursor = tag.end;
    frame.content_end = tree::part_offset(part->end);
    frame.end_tag_end = end_tag_end(s_, frame.content_end);
  }
  frame.text_changed = text_changed;
  frame.renamed = diff && !diff->name_same;
  frame.advance = advance;
  frame.start = start;
  frame.content_begin = frame.cursor;
  (void)parent;
  frame.edits = edits;
  frames_.push_back(frame);
  if (edits && edits->leading_set && !text_changed) return set_run(frames_.back(), edits->leading);
  return true;
}

// ---- What the caller changed beyond the public fields.

namespace {

bool pending(const Frame &frame, guint index, bool last) noexcept {
  const GPtrArray *added = frame.edits ? frame.edits->added : nullptr;
  if (!added || frame.next_added >= added->len) return false;
  return last || static_cast<const tree::AddedMisc *>(g_ptr_array_index(added, frame.next_added))
                         ->index <= index;
}

}  // namespace

// The items added at index (all that are left, with last), each on a line
// of its own among indented children, as a new child would go.
bool Writer::write_added(Frame &frame, guint index, bool last) noexcept {
  while (pending(frame, index, last)) {
    auto *item = static_cast<const tree::AddedMisc *>(
        g_ptr_array_index(frame.edits->added, frame.next_added++));
    line_start(frame);
    frame.added_children = true;
    if (!write_item(frame.node, *item)) return false;
  }
  return true;
}

// Before the source up to `to` (a child's start tag, or the end tag): the
// items added there go after the items and text of that run, before the
// white space that indents what follows.
bool Writer::added_before(Frame &frame, gsize to, guint index, bool last) noexcept {
  if (!pending(frame, index, last)) return true;
  ensure_layout(frame);
  gsize split = to;
  if (!frame.mixed && !frame.text_changed)
    while (split > frame.cursor && is_xml_space(s_[split - 1])) --split;
  copy_content(frame, frame.cursor, split);
  frame.cursor = split;
  return write_added(frame, index, last);
}

// A comment or instruction the caller added, checked: it must read back
// as it is, and no reference can stand in it.
bool Writer::write_item(const DendrelNode *node, const tree::AddedMisc &item) noexcept {
  bool comment = item.kind == DENDREL_MISC_COMMENT;
  const char *what = comment ? "comment" : "processing instruction";
  const char *text = item.text ? item.text : "";
  auto refuse = [&](const char *why) {
    char *shown = quote(text);
    char *message = g_strdup_printf("%s %s %s", what, shown, why);
    fail(node, message);
    g_free(message);
    g_free(shown);
    return false;
  };
  if (const char *why = item_fault(item, names_, doc_->namespaces)) return refuse(why);
  if (!comment && !holds(node, item.target, "a target")) return false;
  if (!holds(node, text, what)) return false;
  if (comment) {
    g_string_append(out_, "<!--");
    g_string_append(out_, text);
    g_string_append(out_, "-->");
  } else {
    g_string_append(out_, "<?");
    g_string_append(out_, item.target);
    if (*text) g_string_append_c(out_, ' ');
    g_string_append(out_, text);
    g_string_append(out_, "?>");
  }
  return true;
}

// A run the caller set, from the cursor: the new text as the checked writer
// writes it, then the items that stood in the run; the rest of the run's
// source goes.
bool Writer::set_run(Frame &frame, const char *text) noexcept {
  frame.cursor =
      write_run(frame, frame.cursor, tree::scan::run_end(s_, frame.cursor, frame.content_end), text);
  return !failed_;
}

// The run [from, end) written with text: the new text, then the items that
// stood in it. Returns end; a text that cannot be written fails the write.
gsize Writer::write_run(Frame &frame, gsize from, gsize end, const char *text) noexcept {
  if (*text && !escaped(frame.node, text, false)) return end;
  for (gsize p = from; p < end;) {
    const void *found = std::memchr(s_ + p, '<', end - p);
    if (!found) break;
    gsize at = static_cast<gsize>(static_cast<const char *>(found) - s_);
    Markup kind = markup_at(s_, at);
    gsize after = markup_end(s_, at, kind);
    if ((kind == Markup::comment || kind == Markup::pi) && !tree::removed(frame.edits, at))
      copy(at, after);
    p = after;
  }
  return end;
}

// After a child written in its place: its tail, when set, unless the
// element's whole text is written anew.
bool Writer::after_child(Frame &frame, const DendrelNode *child) noexcept {
  if (failed_) return false;
  if (frame.text_changed) return true;
  const tree::ElementEdits *edits = tree::edits_of(child);
  if (!edits || !edits->tail_set) return true;
  return set_run(frame, edits->tail);
}

// The prolog (index 0) or what follows the root (1): the source less the
// items removed, with those added after the last that stays.
bool Writer::write_top(gsize from, gsize to, guint index) noexcept {
  const tree::ElementEdits *edits = tree::document_edits(doc_);
  if (!edits) {
    copy(from, to);
    return true;
  }
  gsize doctype_end = 0;
  gsize doctype = index == 0 ? tree::prolog_doctype(doc_, to, &doctype_end) : G_MAXSIZE;
  auto copy_items = [&](gsize begin, gsize end) {
    gsize p = begin;
    while (p < end) {
      const void *found = std::memchr(s_ + p, '<', end - p);
      gsize at = found ? static_cast<gsize>(static_cast<const char *>(found) - s_) : end;
      copy(p, at);
      if (at == end) return;
      gsize after = at == doctype ? doctype_end : markup_end(s_, at, markup_at(s_, at));
      if (at != doctype && tree::removed(edits, at))
        tree::scan::take_line(out_);
      else
        copy(at, after);
      p = after;
    }
  };
  gsize split = to;
  while (split > from && is_xml_space(s_[split - 1])) --split;
  copy_items(from, split);
  for (guint i = 0; edits->added && i < edits->added->len; ++i) {
    auto *item = static_cast<const tree::AddedMisc *>(g_ptr_array_index(edits->added, i));
    if ((item->index == 0) != (index == 0)) continue;
    if (out_->len) g_string_append_c(out_, '\n');
    if (!write_item(top_, *item)) return false;
    if (!out_->len || split == 0) g_string_append_c(out_, '\n');
  }
  copy_items(split, to);
  return true;
}

bool Writer::write(const DendrelNode *top, const UnchangedSubtrees &unchanged) noexcept {
  top_ = top;
  // Filled once, under the document's lock, whoever writes.
  tree::read_declarations(const_cast<FaithfulDoc *>(doc_), doc_->root_start);
  const FaithfulPart *part = tree::source_part(top, doc_);
  bool whole = part && !(part->end & tree::kFromEntity) && tree::part_depth(doc_, *part) == 0;
  gsize epilogue = 0;
  if (whole) {
    gsize start = tree::part_offset(part->start);
    if (!write_top(0, start, 0)) return false;
    epilogue = tree::element_end_of(*part);
  }
  if (unchanged.unchanged(top)) {
    copy(tree::part_offset(part->start), tree::element_end_of(*part));
    return !whole || write_top(epilogue, doc_->length, 1);
  }
  if (!enter(top, nullptr, false)) return false;
  while (!frames_.empty()) {
    Frame &frame = frames_.back();
    if (!frame.next) {
      finish(frame);
      Frame done = frame;
      frames_.pop_back();
      gsize end = done.end_tag_end;
      release(done);
      if (!frames_.empty() && done.advance) {
        frames_.back().cursor = end;
        if (!after_child(frames_.back(), done.node)) return false;
      }
      if (failed_) return false;
      continue;
    }
    auto *child = static_cast<const DendrelNode *>(frame.next->data);
    frame.next = frame.next->next;
    guint index = frame.index++;
    if (!child) {
      fail(frame.node, "a null child");
      return false;
    }
    const FaithfulPart *parent_part = tree::source_part(frame.node, doc_);
    const FaithfulPart *child_part = tree::source_part(child, doc_);
    if (child_part && (child_part->end & tree::kFromEntity)) {
      if (frame.edits && !write_added(frame, index, false)) return false;
      continue;  // the reference writes it
    }
    if (const FaithfulPart *placed = in_place(child, frame, *parent_part)) {
      if (frame.edits && !added_before(frame, tree::part_offset(placed->start), index, false))
        return false;
      copy_content(frame, frame.cursor, tree::part_offset(placed->start));
      frame.cursor = tree::part_offset(placed->start);
      if (unchanged.unchanged(child)) {
        gsize end = tree::element_end_of(*placed);
        copy(frame.cursor, end);
        frame.cursor = end;
        if (!after_child(frame, child)) return false;
        continue;
      }
      gsize depth = frames_.size();
      if (!enter(child, &frames_.back(), true)) return false;
      if (frames_.size() == depth) {
        // Written whole, as <x/> or anew.
        frames_.back().cursor = tree::element_end_of(*placed);
        if (!after_child(frames_.back(), child)) return false;
      }
      continue;
    }
    // From elsewhere: on a line of its own among indented siblings; in
    // mixed content after the text that follows the child before it. A new
    // text not placed yet goes before it, as the checked writer puts it.
    ensure_layout(frame);
    if (frame.mixed && frame.cursor < frame.content_end) {
      gsize run_end = frame.cursor;
      for (;;) {
        const void *found = std::memchr(s_ + run_end, '<', frame.content_end - run_end);
        run_end = found ? static_cast<gsize>(static_cast<const char *>(found) - s_)
                        : frame.content_end;
        if (run_end == frame.content_end) break;
        // A run of text goes on past comments, instructions and CDATA.
        Markup kind = markup_at(s_, run_end);
        if (kind == Markup::start_tag || kind == Markup::end_tag) break;
        run_end = markup_end(s_, run_end, kind);
      }
      copy_content(frame, frame.cursor, run_end);
      frame.cursor = run_end;
    }
    if (frame.text_changed && !frame.text_placed && !place_text(frame)) return false;
    if (frame.edits && !write_added(frame, index, false)) return false;
    frame.added_children = true;
    line_start(frame);
    Frame *parent = &frames_.back();
    if (child_part && !doc_->namespaces) {
      // Moved within the document: its own bytes inside.
      if (!enter(child, parent, false)) return false;
      continue;
    }
    if (!write_foreign(child, parent)) return false;
  }
  if (whole && !write_top(epilogue, doc_->length, 1)) return false;
  return !failed_;
}

// The characters of text that the encoding cannot hold become references.
char *convert_back(const FaithfulDoc *doc, const char *text, gsize length, gsize *out_length,
                   GError **error) noexcept {
  GIConv converter = g_iconv_open(doc->encoding, "UTF-8");
  if (converter == reinterpret_cast<GIConv>(-1)) {
    g_set_error(error, DENDREL_ERROR, DENDREL_ERROR_UNWRITABLE, "cannot write the encoding %s",
                doc->encoding);
    return nullptr;
  }
  GString *out = g_string_sized_new(length + doc->bom_length + 16);
  g_string_append_len(out, doc->original, static_cast<gssize>(doc->bom_length));
  auto *in = const_cast<char *>(text);
  gsize in_left = length;
  char buffer[4096];
  bool failed = false;
  for (bool flushing = false;;) {
    char *to = buffer;
    gsize out_left = sizeof buffer;
    gsize result = flushing ? g_iconv(converter, nullptr, nullptr, &to, &out_left)
                            : g_iconv(converter, &in, &in_left, &to, &out_left);
    int failure = errno;
    g_string_append_len(out, buffer, static_cast<gssize>(to - buffer));
    if (result != static_cast<gsize>(-1)) {
      if (flushing) break;
      flushing = true;
      continue;
    }
    if (failure == E2BIG) continue;
    if (failure != EILSEQ || !in_left) {
      failed = true;
      break;
    }
    gunichar code = g_utf8_get_char_validated(in, static_cast<gssize>(in_left));
    if (code == static_cast<gunichar>(-1) || code == static_cast<gunichar>(-2)) {
      failed = true;
      break;
    }
    char reference[16];
    int n = g_snprintf(reference, sizeof reference, "&#x%x;", code);
    char *ref_in = reference;
    gsize ref_left = static_cast<gsize>(n);
    char *ref_to = buffer;
    gsize ref_out = sizeof buffer;
    g_iconv(converter, &ref_in, &ref_left, &ref_to, &ref_out);
    g_string_append_len(out, buffer, static_cast<gssize>(ref_to - buffer));
    const char *next = g_utf8_next_char(in);
    in_left -= static_cast<gsize>(next - in);
    in = const_cast<char *>(next);
  }
  g_iconv_close(converter);
  if (failed) {
    g_string_free(out, TRUE);
    g_set_error(error, DENDREL_ERROR, DENDREL_ERROR_UNWRITABLE,
                "the text cannot be written in the encoding %s", doc->encoding);
    return nullptr;
  }
  *out_length = out->len;
  return g_string_free(out, FALSE);
}

}  // namespace

bool runs_as_read(const DendrelNode *node) noexcept {
  const FaithfulPart *part = tree::source_part(node, nullptr);
  if (!part || (part->end & (tree::kFromEntity | tree::kEntityChildren))) return false;
  FaithfulDoc *doc = tree::part_doc(*part);
  gsize start = tree::part_offset(part->start);
  guint64 extra = 0;
  if (part->end & tree::kMixed) {
    guint64 count = 0, last = 0;
    for (const GList *link = node->children; link; link = link->next) {
      const FaithfulPart *child =
          tree::source_part(static_cast<const DendrelNode *>(link->data), doc);
      if (!child || (child->end & tree::kFromEntity) ||
          tree::part_depth(doc, *child) != tree::part_depth(doc, *part) + 1)
        continue;
      guint64 at = tree::part_offset(child->start);
      if (at <= start || at >= tree::part_offset(part->end)) continue;
      if (at < last) return false;
      last = at;
      ++count;
    }
    extra = tree::count_fingerprint(count);
  }
  guint64 text_now = tree::text_fingerprint(node);
  guint64 kept = tree::part_fingerprint(doc, *part);
  if (tree::same_fingerprint(tree::tag_fingerprint(node) ^ text_now ^ extra, kept)) return true;
  // The tag changed, or the text: the tag as read tells which.
  tree::read_declarations(doc, doc->root_start);
  RawTag tag = split_tag(doc->source, start, doc->namespaces);
  TagDiff diff;
  diff_tag(doc, node, tag, &diff);
  return diff.known && tree::same_fingerprint(diff.fingerprint ^ extra ^ text_now, kept);
}

char *write_faithful(const DendrelNode *node, DendrelWriteFlags flags, int indent, gsize *length,
                     GError **error) noexcept {
  const FaithfulPart *part = tree::source_part(node, nullptr);
  auto plain = static_cast<DendrelWriteFlags>(flags & ~DENDREL_WRITE_FAITHFUL);
  if (!part || (part->end & tree::kFromEntity))
    return dendrel_write_string(node, plain, indent, length, error);
  const FaithfulDoc *doc = tree::part_doc(*part);
  // In namespace mode the tags of an element rely on the declarations above
  // it: one that is no longer below them is written anew.
  if (doc->namespaces && tree::part_depth(doc, *part) != 0 && !node->parent)
    return dendrel_write_string(node, plain, indent, length, error);
  UnchangedSubtrees unchanged(doc, node);
  bool whole = tree::part_depth(doc, *part) == 0;
  if (whole && unchanged.unchanged(node) && !tree::document_edits(doc)) {
    // The document itself, as it came.
    const char *bytes = doc->original ? doc->original : doc->source;
    gsize size = doc->original ? doc->original_length : doc->length;
    char *copy = static_cast<char *>(g_malloc(size + 1));
    std::memcpy(copy, bytes, size);
    copy[size] = '\0';
    if (length) *length = size;
    return copy;
  }
  Writer writer(doc, flags, indent, error);
  if (!writer.write(node, unchanged)) {
    if (length) *length = 0;
    return nullptr;
  }
  const GString *text = writer.text();
  if (doc->original && whole && text->len == doc->length &&
      std::memcmp(text->str, doc->source, doc->length) == 0) {
    if (length) *length = doc->original_length;
    char *copy = static_cast<char *>(g_malloc(doc->original_length + 1));
    std::memcpy(copy, doc->original, doc->original_length);
    copy[doc->original_length] = '\0';
    return copy;
  }
  if (!doc->encoding) return writer.take(length);
  gsize text_length = 0;
  char *utf8 = writer.take(&text_length);
  // The declaration names its encoding again.
  if (whole && doc->blanked && doc->blank_end <= text_length) {
    bool blank = true;
    // The conversion blanked all but the line ends.
    for (gsize i = doc->blank_begin; i < doc->blank_end; ++i) {
      char was = doc->blanked[i - doc->blank_begin];
      blank = blank && utf8[i] == (was == '\r' || was == '\n' ? was : ' ');
    }
    if (blank) std::memcpy(utf8 + doc->blank_begin, doc->blanked, doc->blank_end - doc->blank_begin);
  }
  gsize converted_length = 0;
  char *converted = convert_back(doc, utf8, text_length, &converted_length, error);
  g_free(utf8);
  if (length) *length = converted ? converted_length : 0;
  return converted;
}

}  // namespace dendrel::write
