// Faithful documents: the store that a tree read with DENDREL_PARSE_FAITHFUL
// shares, and what each of its elements records of where it stood. Never
// installed.
//
// The store keeps the source once and, for each element, a fingerprint of
// its public fields as read; an element keeps offsets into the source. The writer copies every stretch
// of source whose elements still hold what they were read with, and writes
// the rest anew.
#ifndef DENDREL_TREE_FAITHFUL_H
#define DENDREL_TREE_FAITHFUL_H

#include <atomic>
#include <cstring>
#include <mutex>

#include "dendrel.h"
#include "tree/node_record.h"

namespace dendrel::tree {

struct FaithfulEdits;

struct FaithfulDoc {
  gint refs;  // one per element that points here, one per caller holding it
  guint32 number;  // its number, by which its elements find it (document_of())
  // For each element read, by its number: its depth and fingerprint as
  // read (below); made to measure when the read ends.
  guint64 *stamps;
  gsize stamp_count, stamp_capacity;
  bool overflowed;  // an element beyond kMaxElements: read without the flag
  // The UTF-8 text expat read, with its offsets: the document itself, or
  // its conversion when it came in another encoding.
  char *source;
  gsize length;
  // The document's own bytes where they differ from source, else null.
  char *original;
  gsize original_length;
  // iconv's name of the encoding written back; null for UTF-8.
  char *encoding;
  gsize bom_length;  // bytes of a byte-order mark that the conversion dropped
  // The encoding declaration that the conversion blanked out of source
  // ([blank_begin, blank_end) holds spaces there), in UTF-8.
  gsize blank_begin, blank_end;
  char *blanked;
  gsize root_start;  // the root's start tag, where the prolog ends
  gsize elements;    // elements read from the source itself, not from an entity
  bool namespaces;  // read in namespace mode
  bool text_runs;   // read with DENDREL_PARSE_TEXT_RUNS
  // What the DTD declared that attribute values depend on: internal
  // general entities (name to replacement text), attributes of a type
  // other than CDATA ("element attribute" keys) and defaults (the same
  // keys, to their values). Null when none is declared; read from the
  // source's prolog when a writer first needs them (declarations_read,
  // under lock).
  bool declarations_read;
  GHashTable *entities;
  GHashTable *tokenized;
  GHashTable *defaults;
  // Runs of character data decoded for dendrel_get_leading_text() and
  // dendrel_get_tail(), by their offset; under lock, since trees that
  // share the document may be read in parallel. A std::mutex, which the
  // thread sanitizer sees, where GLib's futex would not be.
  std::mutex lock;
  GHashTable *texts;
  // What the caller changed of what the tree does not hold: comments and
  // processing instructions added and removed, runs of character data set
  // (tree/faithful_edits.h). Null until the first edit; under lock.
  FaithfulEdits *edits;
};

// A new store holding one reference, with a number of its own; null when
// every number is taken (kMaxDocuments stores at once): the document is then
// read as without the flag.
FaithfulDoc *faithful_doc_new() noexcept;
void faithful_doc_unref(FaithfulDoc *doc) noexcept;

// The part packs, besides the two offsets (kOffsetBits each; the offsets of
// a source that reaches 2^kOffsetBits bytes are not kept, and such a
// document is read as without the flag):
//  - in start, the element's number in its document (the order in which the
//    read made it), which indexes the document's table;
//  - in end, the document's number (which finds the store: document_of())
//    and the flags below.
// Both numbers are limits: the 2^kNumberBits-th element of a document, and a
// store made while kMaxDocuments are alive, make the read one without the
// flag.
inline constexpr int kOffsetBits = 34;
inline constexpr guint64 kOffsetMask = (guint64{1} << kOffsetBits) - 1;
inline constexpr int kNumberBits = 64 - kOffsetBits;
inline constexpr guint64 kMaxElements = guint64{1} << kNumberBits;
inline constexpr int kDocumentBits = 23;
inline constexpr guint64 kDocumentMask = ((guint64{1} << kDocumentBits) - 1) << kOffsetBits;
inline constexpr guint32 kMaxDocuments = (guint32{1} << kDocumentBits) - 1;  // 0 is none
// Bits of end above the offset and the document's number.
inline constexpr guint64 kEmptyTag = guint64{1} << 63;        // <x/>: end is past it
inline constexpr guint64 kFromEntity = guint64{1} << 62;      // reported inside the
                                                              // expansion of an entity
inline constexpr guint64 kEntityChildren = guint64{1} << 61;  // has such children
inline constexpr guint64 kMixed = guint64{1} << 60;  // had text and children: the
                                                     // number of children is in its
                                                     // fingerprint
inline constexpr guint64 kEdited = guint64{1} << 59;  // has an entry in the document's
                                                      // edits (tree/faithful_edits.h)
inline constexpr guint64 kEndFlags = kEmptyTag | kFromEntity | kEntityChildren | kMixed | kEdited;
static_assert(kOffsetBits + kDocumentBits <= 59, "the part's end has no room for its flags");

// The document's table holds for each element its depth as read above the
// fingerprint's kFingerprintBits (deeper than kDepthUnknown - 1, the depth
// is unknown).
inline constexpr int kFingerprintBits = 40;
inline constexpr guint64 kFingerprintMask = (guint64{1} << kFingerprintBits) - 1;
inline constexpr guint64 kDepthUnknown = (guint64{1} << (64 - kFingerprintBits)) - 1;

inline guint64 part_offset(guint64 packed) noexcept { return packed & kOffsetMask; }
inline guint32 part_number(const FaithfulPart &part) noexcept {
  return static_cast<guint32>(part.start >> kOffsetBits);
}
inline guint32 part_document(const FaithfulPart &part) noexcept {
  return static_cast<guint32>((part.end & kDocumentMask) >> kOffsetBits);
}

// The stores by their numbers: chunks made as numbers are first given and
// never freed, so that a part finds its store without a lock.
inline constexpr int kRegistryChunkBits = 12;
inline constexpr guint32 kRegistryChunk = guint32{1} << kRegistryChunkBits;
extern std::atomic<std::atomic<FaithfulDoc *> *> registry[(kMaxDocuments >> kRegistryChunkBits) + 1];
inline FaithfulDoc *document_of(guint32 number) noexcept {
  std::atomic<FaithfulDoc *> *chunk = registry[number >> kRegistryChunkBits].load(std::memory_order_acquire);
  return chunk[number & (kRegistryChunk - 1)].load(std::memory_order_acquire);
}
// The store a part stands in; the part must have one (source_part()).
inline FaithfulDoc *part_doc(const FaithfulPart &part) noexcept {
  return document_of(part_document(part));
}

// The element's entry in its document's table.
inline guint64 part_stamp(const FaithfulDoc *doc, const FaithfulPart &part) noexcept {
  return doc->stamps[part_number(part)];
}
inline guint64 part_depth(const FaithfulDoc *doc, const FaithfulPart &part) noexcept {
  return part_stamp(doc, part) >> kFingerprintBits;
}
inline guint64 part_depth(const FaithfulPart &part) noexcept {
  return part_depth(part_doc(part), part);
}
// Its fingerprint as read (the low kFingerprintBits of the full one).
inline guint64 part_fingerprint(const FaithfulDoc *doc, const FaithfulPart &part) noexcept {
  return part_stamp(doc, part) & kFingerprintMask;
}
inline guint64 part_fingerprint(const FaithfulPart &part) noexcept {
  return part_fingerprint(part_doc(part), part);
}
// Whether a fingerprint taken now is the one kept.
inline bool same_fingerprint(guint64 now, guint64 kept) noexcept {
  return ((now ^ kept) & kFingerprintMask) == 0;
}

// For an element read inside an entity's expansion, end holds instead of an
// offset its index among its parent's children, as read.
inline constexpr guint64 kEntityIndexMax = kOffsetMask;
inline guint64 entity_index(const FaithfulPart &part) noexcept { return part_offset(part.end); }

// The document of node when it still stands in it as read: a record with a
// faithful part whose document is doc (any document when doc is null).
inline const FaithfulPart *source_part(const DendrelNode *node, const FaithfulDoc *doc) noexcept {
  const FaithfulPart *part = faithful_of(node);
  if (!part) return nullptr;
  guint32 number = part_document(*part);
  if (!number || (doc && number != doc->number)) return nullptr;
  return part;
}

// Fingerprints of public fields: 64-bit hashes in the manner of wyhash,
// to tell a field that changed from one that holds what was read. They
// are no defence against a caller who crafts collisions, only against
// edits.
inline guint64 mum(guint64 a, guint64 b) noexcept {
  __extension__ typedef unsigned __int128 Wide;
  Wide r = static_cast<Wide>(a) * b;
  return static_cast<guint64>(r) ^ static_cast<guint64>(r >> 64);
}
inline constexpr guint64 kSeed0 = 0xa0761d6478bd642fULL;
inline constexpr guint64 kSeed1 = 0xe7037ed1a0b428dbULL;
inline constexpr guint64 kSeed2 = 0x8ebc6af09c88c6e3ULL;

inline guint64 read8(const char *p) noexcept {
  guint64 v;
  std::memcpy(&v, p, 8);
  return v;
}
inline guint64 read4(const char *p) noexcept {
  guint32 v;
  std::memcpy(&v, p, 4);
  return v;
}
// Short inputs, which most names and values are, in loads of the bytes
// themselves, overlapping where they must, and never a loop of bytes.
inline guint64 hash_bytes(guint64 h, const char *p, gsize n) noexcept {
  guint64 a = 0, b = 0;
  if (n <= 16) {
    if (n >= 4) {
      gsize step = (n >> 3) << 2;
      a = (read4(p) << 32) | read4(p + step);
      b = (read4(p + n - 4) << 32) | read4(p + n - 4 - step);
    } else if (n > 0) {
      a = (guint64{static_cast<guchar>(p[0])} << 16) |
          (guint64{static_cast<guchar>(p[n >> 1])} << 8) | static_cast<guchar>(p[n - 1]);
    }
  } else {
    gsize left = n;
    while (left > 16) {
      h = mum(read8(p) ^ kSeed1, read8(p + 8) ^ h);
      p += 16;
      left -= 16;
    }
    a = read8(p + left - 16);
    b = read8(p + left - 8);
  }
  return mum(a ^ kSeed1 ^ h, b ^ kSeed2 ^ n);
}
// A string or its absence; the length ends each field.
inline guint64 hash_string(guint64 h, const char *s) noexcept {
  if (!s) return mum(h ^ kSeed2, kSeed0);
  return hash_bytes(h ^ kSeed0, s, std::strlen(s));
}

// The fingerprint of the element's name, namespace URI and attributes.
guint64 tag_fingerprint(const DendrelNode *node) noexcept;
// The fingerprint of its text.
inline guint64 text_fingerprint(const DendrelNode *node) noexcept {
  return hash_string(kSeed1, node->text);
}
inline guint64 fingerprint(const DendrelNode *node) noexcept {
  return tag_fingerprint(node) ^ text_fingerprint(node);
}
inline guint64 count_fingerprint(guint64 count) noexcept { return mum(count ^ kSeed2, kSeed1); }
// For an element with children read from an entity's expansion, the
// number of its children counts too.
inline guint64 full_fingerprint(const DendrelNode *node) noexcept {
  guint64 h = fingerprint(node);
  const FaithfulPart *part = faithful_of(node);
  if (!part || !(part->end & (kEntityChildren | kMixed))) return h;
  guint64 count = 0;
  for (const GList *link = node->children; link; link = link->next) ++count;
  return h ^ count_fingerprint(count);
}

}  // namespace dendrel::tree

#endif
