// The faithful document store's lifetime, its number, and the fingerprint
// of a tag.
#include "tree/faithful.h"

#include <vector>

#include "tree/faithful_edits.h"

namespace dendrel::tree {

// Gives each faithful store a small number that an element can pack into its part, and frees the
// store when its last reference goes. Creating a store publishes its pointer in the registry slot
// for its number; releasing a part looks the store up there and drops one reference. The last drop
// empties the slot and lets the number be reused. Tag fingerprints are computed separately, from
// public fields alone.
std::atomic<std::atomic<FaithfulDoc *> *> registry[(kMaxDocuments >> kRegistryChunkBits) + 1];

namespace {

// Numbers are given under this lock, those of stores freed first.
std::mutex numbers_lock;
std::vector<guint32> *free_numbers;
guint32 next_number = 1;

// Returns 0 when no number is left. The high bits pick the chunk and the low twelve the slot: 4096
// lands in chunk 1, slot 0.
guint32 take_number(FaithfulDoc *doc) noexcept {
  std::lock_guard<std::mutex> hold(numbers_lock);
  guint32 number = 0;
  if (free_numbers && !free_numbers->empty()) {
    number = free_numbers->back();
    free_numbers->pop_back();
  } else if (next_number <= kMaxDocuments) {
    number = next_number++;
    std::atomic<std::atomic<FaithfulDoc *> *> &chunk = registry[number >> kRegistryChunkBits];
    // Chunks are stored only under the lock, so a relaxed load suffices here; the release store
    // lets lock-free readers see the zeroed slots.
    if (!chunk.load(std::memory_order_relaxed))
      chunk.store(new std::atomic<FaithfulDoc *>[kRegistryChunk](), std::memory_order_release);
  } else {
    return 0;
  }
  registry[number >> kRegistryChunkBits]
      .load(std::memory_order_relaxed)[number & (kRegistryChunk - 1)]
      .store(doc, std::memory_order_release);
  return number;
}

void give_back(guint32 number) noexcept {
  std::lock_guard<std::mutex> hold(numbers_lock);
  registry[number >> kRegistryChunkBits]
      .load(std::memory_order_relaxed)[number & (kRegistryChunk - 1)]
      .store(nullptr, std::memory_order_release);
  if (!free_numbers) free_numbers = new std::vector<guint32>;
  free_numbers->push_back(number);
}

}  // namespace

FaithfulDoc *faithful_doc_new() noexcept {
  auto *doc = new FaithfulDoc{};
  doc->refs = 1;
  doc->number = take_number(doc);
  if (!doc->number) {
    delete doc;
    return nullptr;
  }
  return doc;
}

void faithful_doc_unref(FaithfulDoc *doc) noexcept {
  if (!doc || !g_atomic_int_dec_and_test(&doc->refs)) return;
  give_back(doc->number);
  g_free(doc->stamps);
  g_free(doc->source);
  g_free(doc->original);
  g_free(doc->encoding);
  g_free(doc->blanked);
  if (doc->entities) g_hash_table_destroy(doc->entities);
  if (doc->tokenized) g_hash_table_destroy(doc->tokenized);
  if (doc->defaults) g_hash_table_destroy(doc->defaults);
  if (doc->texts) g_hash_table_destroy(doc->texts);
  free_edits(doc->edits);
  delete doc;
}

void release_faithful(FaithfulPart *part) noexcept {
  guint32 number = part_document(*part);
  // Zero means no store is held, so a second call does nothing.
  if (!number) return;
  FaithfulDoc *doc = document_of(number);
  // Clears only the number; offset and flags stay.
  part->end &= ~kDocumentMask;
  faithful_doc_unref(doc);
}

// Each hash seeds the next, so reordering attributes changes the result.
guint64 tag_fingerprint(const DendrelNode *node) noexcept {
  guint64 h = hash_string(kSeed0, node->name);
  h = hash_string(h, node->namespace_uri);
  for (const GList *link = node->attributes; link; link = link->next) {
    auto *attribute = static_cast<const DendrelAttribute *>(link->data);
    if (!attribute) {
      // A null element still alters the hash.
      h = mum(h ^ kSeed1, kSeed1);
      continue;
    }
    h = hash_string(h, attribute->name);
    h = hash_string(h, attribute->value);
  }
  return mum(h ^ kSeed2, kSeed2);
}

}  // namespace dendrel::tree
