// Reading with DENDREL_PARSE_FAITHFUL: the document is kept once, in UTF-8,
// and every element records where its tags stand in it and a fingerprint
// of its public fields, so that a writer can copy what was not changed.
//
// The tree itself is the one the same read without the flag builds: the
// records only grow a part of their own.
#include <cstring>

#include "read/builder.h"
#include "read/faithful_read.h"
#include "read/loaders.h"
#include "read/transcode.h"

namespace dendrel::read {
namespace {

using tree::FaithfulDoc;
using tree::FaithfulPart;


guint32 &child_count(Builder *state, gsize depth) noexcept {
  GArray *counts = state->child_counts;
  if (counts->len <= depth) g_array_set_size(counts, static_cast<guint>(depth + 1));
  return g_array_index(counts, guint32, depth);
}

}  // namespace

namespace {

// The element's entry in the document's table, made for it.
guint64 *new_stamp(FaithfulDoc *doc) noexcept {
  if (doc->stamp_count == doc->stamp_capacity) {
    doc->stamp_capacity = doc->stamp_capacity ? doc->stamp_capacity * 2 : 256;
    doc->stamps = g_renew(guint64, doc->stamps, doc->stamp_capacity);
  }
  return &doc->stamps[doc->stamp_count++];
}

}  // namespace

void faithful_start(Builder *state, DendrelNode *node) noexcept {
  FaithfulDoc *doc = state->faithful;
  FaithfulPart *part = tree::faithful_of(node);
  part->start = part->end = 0;
  if (doc->stamp_count >= tree::kMaxElements) {
    // The read is made again without the flag (read_faithfully()).
    doc->overflowed = true;
    return;
  }
  auto number = static_cast<guint64>(doc->stamp_count);
  guint64 *stamp = new_stamp(doc);
  ++doc->refs;  // the document is the parse's alone until it returns
  auto depth = static_cast<gsize>(node->depth);
  guint64 packed_depth = depth < tree::kDepthUnknown ? depth : tree::kDepthUnknown;
  XML_Index at = report_byte_index(state);
  const FaithfulPart *parent = node->parent ? tree::source_part(node->parent, doc) : nullptr;
  bool from_entity = at < 0 || static_cast<gsize>(at) >= doc->length ||
                     doc->source[at] != '<' || (parent && (parent->end & tree::kFromEntity));
  guint32 index = 0;
  if (node->parent) index = child_count(state, depth - 1)++;
  child_count(state, depth) = 0;
  part->start = (number << tree::kOffsetBits) |
                (at < 0 ? 0 : static_cast<guint64>(at) & tree::kOffsetMask);
  part->end = guint64{doc->number} << tree::kOffsetBits;
  if (!node->parent) doc->root_start = static_cast<gsize>(tree::part_offset(part->start));
  if (!from_entity) ++doc->elements;
  if (from_entity) {
    guint64 kept = index < tree::kEntityIndexMax ? index : tree::kEntityIndexMax;
    part->end |= tree::kFromEntity | kept;
    if (node->parent) tree::faithful_of(node->parent)->end |= tree::kEntityChildren;
  }
  *stamp = (packed_depth << tree::kFingerprintBits) |
           (tree::tag_fingerprint(node) & tree::kFingerprintMask);
}

void faithful_end(Builder *state, DendrelNode *node) noexcept {
  FaithfulPart *part = tree::faithful_of(node);
  FaithfulDoc *doc = state->faithful;
  if (!tree::source_part(node, doc)) return;
  guint64 fingerprint = tree::text_fingerprint(node);
  guint64 count = child_count(state, static_cast<gsize>(node->depth));
  // Text among children: a child that goes away joins the runs on either
  // side, which the writer must then write anew.
  if (node->text && count) part->end |= tree::kMixed;
  if (part->end & (tree::kEntityChildren | tree::kMixed))
    fingerprint ^= tree::count_fingerprint(count);
  doc->stamps[tree::part_number(*part)] ^= fingerprint & tree::kFingerprintMask;
  if (part->end & tree::kFromEntity) return;
  XML_Index at = report_byte_index(state);
  int length = report_byte_count(state);
  guint64 kept = part->end & (tree::kEndFlags | tree::kDocumentMask);
  part->end = kept | (at < 0 ? 0 : static_cast<guint64>(at) & tree::kOffsetMask);
  if (length == 0) part->end |= tree::kEmptyTag;
}

namespace {

bool starts_with(const char *data, std::size_t length, const char *prefix, std::size_t n) noexcept {
  return length >= n && std::memcmp(data, prefix, n) == 0;
}

// The encoding that the faithful read converts from, and the bytes of a
// byte-order mark that it leaves out: the encodings expat reads itself
// other than UTF-8 are converted too, so that every offset counts UTF-8.
char *conversion_of(const char *data, std::size_t length, gsize *bom, bool *own) noexcept {
  *bom = 0;
  *own = false;
  if (char *foreign = foreign_encoding(data, length)) return foreign;
  *own = true;
  if (starts_with(data, length, "\xfe\xff", 2)) {
    *bom = 2;
    return g_strdup("UTF-16BE");
  }
  if (starts_with(data, length, "\xff\xfe", 2)) {
    *bom = 2;
    return g_strdup("UTF-16LE");
  }
  // As expat tells UTF-16 without a mark: a zero byte first or second.
  if (length >= 2 && data[0] == '\0') return g_strdup("UTF-16BE");
  if (length >= 2 && data[1] == '\0') return g_strdup("UTF-16LE");
  char *declared = declared_encoding(data, length);
  if (starts_with(data, length, "\xef\xbb\xbf", 3)) {
    // expat reads what follows a UTF-8 mark in the ISO-8859-1 that a
    // declaration names: the offsets must count what it read.
    bool latin1 = declared && g_ascii_strcasecmp(declared, "ISO-8859-1") == 0;
    if (latin1) *bom = 3;
    else g_clear_pointer(&declared, g_free);
    return declared;
  }
  if (declared && g_ascii_strcasecmp(declared, "ISO-8859-1") == 0) return declared;
  g_free(declared);
  return nullptr;
}

// Whether expat reads the converted text as it would read the document: no
// second byte-order mark, and a declaration that names the encoding the
// conversion took (blanked, the pseudo-attribute it blanked out, or null).
bool converts_as_expat_reads(const char *text, std::size_t length, const char *blanked,
                             const char *encoding) noexcept {
  if (starts_with(text, length, "\xef\xbb\xbf", 3)) return false;
  if (!blanked) return true;
  const char *quote = std::strpbrk(blanked, "\"'");
  if (!quote) return false;
  char *name = g_strdup(quote + 1);
  gsize name_length = std::strlen(name);
  if (name_length) name[name_length - 1] = '\0';
  bool same = false;
  if (g_ascii_strcasecmp(encoding, "ISO-8859-1") == 0) {
    same = g_ascii_strcasecmp(name, "ISO-8859-1") == 0;
  } else {
    for (const char *own : {"UTF-16", "UTF-16LE", "UTF-16BE"})
      if (g_ascii_strcasecmp(name, own) == 0) same = true;
  }
  g_free(name);
  return same;
}

// US-ASCII is read as it is, and written back with references for the
// characters beyond it.
bool declares_ascii(const char *data, std::size_t length) noexcept {
  char *declared = declared_encoding(data, length);
  bool ascii = declared && g_ascii_strcasecmp(declared, "US-ASCII") == 0;
  g_free(declared);
  return ascii;
}

}  // namespace

namespace {

DendrelNode *read_faithfully(const char *data, char **owned, std::size_t length, Mode mode,
                             const ReadOptions &options, GError **error) noexcept {
  ReadOptions plain = options;
  plain.faithful = false;
  // Offsets are kept in 34 bits: a larger document is read as the flag
  // were not given.
  if (length >= tree::kOffsetMask) return parse_any_encoding(data, length, mode, plain, error);
  FaithfulDoc *doc = tree::faithful_doc_new();
  if (!doc) return parse_any_encoding(data, length, mode, plain, error);
  doc->namespaces = mode == Mode::namespaces;
  doc->text_runs = options.text_runs;
  gsize bom = 0;
  bool own = false;  // an encoding expat reads itself
  char *encoding = conversion_of(data, length, &bom, &own);
  if (encoding) {
    char *text = nullptr;
    std::size_t text_length = 0;
    Blanked blanked;
    switch (transcode(data + bom, length - bom, encoding, &text, &text_length, error, &blanked)) {
      case Transcoded::converted:
        if (own && !converts_as_expat_reads(text, text_length, blanked.bytes, encoding)) {
          // expat is to judge what the conversion would hide from it.
          g_free(text);
          g_free(blanked.bytes);
          g_free(encoding);
          tree::faithful_doc_unref(doc);
          return parse_any_encoding(data, length, mode, plain, error);
        }
        doc->source = text;
        doc->length = text_length;
        doc->original = static_cast<char *>(g_memdup2(data, length));
        doc->original_length = length;
        doc->encoding = encoding;
        doc->bom_length = bom;
        doc->blank_begin = blanked.begin;
        doc->blank_end = blanked.end;
        doc->blanked = blanked.bytes;
        encoding = nullptr;
        break;
      case Transcoded::unknown:
        break;
      case Transcoded::failed:
        if (own) {
          // expat's own verdict on its own encodings.
          g_clear_error(error);
          g_free(encoding);
          tree::faithful_doc_unref(doc);
          return parse_any_encoding(data, length, mode, plain, error);
        }
        g_free(encoding);
        tree::faithful_doc_unref(doc);
        if (options.losses) *options.losses = DendrelLosses{};
        return nullptr;
    }
    g_free(encoding);
  }
  if (!doc->source) {
    if (owned) {
      doc->source = *owned;
      *owned = nullptr;
    } else {
      doc->source = static_cast<char *>(g_malloc(length + 1));
      std::memcpy(doc->source, data, length);
    }
    doc->source[length] = '\0';
    doc->length = length;
    if (declares_ascii(data, length)) doc->encoding = g_strdup("US-ASCII");
  }
  ReadOptions faithful = plain;
  faithful.faithful_doc = doc;
  DendrelNode *root = parse_reporting(doc->source, doc->length, mode, error, kMaxPiece, faithful);
  if (root && doc->overflowed) {
    // More elements than a part can number; data is still alive, held by
    // the document when it was taken.
    dendrel_free_tree(root);
    root = parse_any_encoding(data, length, mode, plain, error);
    tree::faithful_doc_unref(doc);
    return root;
  }
  // The table made to measure: it is a part of every element's cost.
  if (doc->stamp_count < doc->stamp_capacity) {
    doc->stamps = g_renew(guint64, doc->stamps, doc->stamp_count ? doc->stamp_count : 1);
    doc->stamp_capacity = doc->stamp_count ? doc->stamp_count : 1;
  }
  bool converted_own = own && doc->original;
  tree::faithful_doc_unref(doc);
  if (!root && converted_own) {
    // expat takes a few more name characters below U+0100 in UTF-16 and
    // ISO-8859-1 than in UTF-8 (U+00AA, U+00B5, U+00BA): its verdict on
    // the document's own bytes stands, and a document that only those
    // allow is read as without the flag.
    g_clear_error(error);
    return parse_any_encoding(data, length, mode, plain, error);
  }
  return root;
}

}  // namespace

DendrelNode *parse_faithful(const char *data, std::size_t length, Mode mode,
                            const ReadOptions &options, GError **error) noexcept {
  return read_faithfully(data, nullptr, length, mode, options, error);
}

DendrelNode *parse_faithful_taking(char **data, std::size_t length, Mode mode,
                                   const ReadOptions &options, GError **error) noexcept {
  return read_faithfully(*data, data, length, mode, options, error);
}

}  // namespace dendrel::read
