// The faithful document store's lifetime and the fingerprint of a tag.
#include "tree/faithful.h"

#include "tree/faithful_edits.h"

namespace dendrel::tree {

FaithfulDoc *faithful_doc_new() noexcept {
  auto *doc = new FaithfulDoc{};
  doc->refs = 1;
  return doc;
}

void faithful_doc_unref(FaithfulDoc *doc) noexcept {
  if (!doc || !g_atomic_int_dec_and_test(&doc->refs)) return;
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
  FaithfulDoc *doc = part->doc;
  part->doc = nullptr;
  faithful_doc_unref(doc);
}

guint64 tag_fingerprint(const DendrelNode *node) noexcept {
  guint64 h = hash_string(kSeed0, node->name);
  h = hash_string(h, node->namespace_uri);
  for (const GList *link = node->attributes; link; link = link->next) {
    auto *attribute = static_cast<const DendrelAttribute *>(link->data);
    if (!attribute) {
      h = mum(h ^ kSeed1, kSeed1);
      continue;
    }
    h = hash_string(h, attribute->name);
    h = hash_string(h, attribute->value);
  }
  return mum(h ^ kSeed2, kSeed2);
}

}  // namespace dendrel::tree
