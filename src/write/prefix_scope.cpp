// Bindings by prefix and by URI, each with a link to the binding it hid, so
// that entering, leaving and both lookups cost O(1).
#include "write/prefix_scope.h"

#include <cstring>

namespace dendrel::write {
namespace {

guint index_in(GHashTable *table, const char *key) noexcept {
  // A missing key and a table not made yet both read as 0, which is why stored indexes start at 1.
  return table ? GPOINTER_TO_UINT(g_hash_table_lookup(table, key)) : 0;
}

void set_index(GHashTable *table, const char *key, guint index) noexcept {
  // Inserting over a present key keeps the old key pointer, so an entry goes on borrowing the
  // outermost binding's string, which outlives the inner ones popped before it.
  if (index)
    g_hash_table_insert(table, const_cast<char *>(key), GUINT_TO_POINTER(index));
  else
    g_hash_table_remove(table, key);
}

}  // namespace

PrefixScope::~PrefixScope() {
  if (by_prefix_) g_hash_table_destroy(by_prefix_);
  if (by_uri_) g_hash_table_destroy(by_uri_);
  if (key_) g_string_free(key_, TRUE);
}

void PrefixScope::bind(int level, const char *prefix, const char *uri) noexcept {
  if (!by_prefix_) {
    by_prefix_ = g_hash_table_new(g_str_hash, g_str_equal);
    by_uri_ = g_hash_table_new(g_str_hash, g_str_equal);
  }
  // Both hidden indexes are read before set_index overwrites them: if p sits at 1 and is bound
  // again, the new binding has index 2 and outer_prefix 1, which pop() puts back.
  Binding binding{level, prefix, uri, index_in(by_prefix_, prefix), index_in(by_uri_, uri), false};
  bindings_.push(binding);
  ++generation_;
  if (level < 0) ++outer_unused_;
  auto index = static_cast<guint>(bindings_.size());
  set_index(by_prefix_, prefix, index);
  set_index(by_uri_, uri, index);
}

void PrefixScope::pop() noexcept {
  Binding binding = bindings_.pop();
  ++generation_;
  // A used binding was already taken off the count by first_use_of_outer().
  if (binding.level < 0 && !binding.used) --outer_unused_;
  set_index(by_prefix_, binding.prefix, binding.outer_prefix);
  set_index(by_uri_, binding.uri, binding.outer_uri);
}

const char *PrefixScope::uri_of(const char *prefix) const noexcept {
  guint index = index_in(by_prefix_, prefix);
  return index ? bindings_[index - 1].uri : nullptr;
}

const char *PrefixScope::prefix_for(const char *uri) const noexcept {
  guint index = index_in(by_uri_, uri);
  // With p→A (1), q→A (2) and q→B (3), A starts at 2, but q now maps to 3, so outer_uri leads to 1
  // and p is returned.
  for (int steps = 0; index && steps < 8; ++steps) {
    const Binding &binding = bindings_[index - 1];
    if (index_in(by_prefix_, binding.prefix) == index) return binding.prefix;
    index = binding.outer_uri;
  }
  return nullptr;
}

const char *PrefixScope::prefix_for(const char *uri, gsize length) noexcept {
  // A kept null prefix is an answer too, and spares the search again.
  for (const Answer &answer : answers_)
    if (answer.generation == generation_ && answer.length == length &&
        std::memcmp(answer.uri, uri, length) == 0)
      return answer.prefix;
  if (!key_) key_ = g_string_new(nullptr);
  g_string_truncate(key_, 0);
  g_string_append_len(key_, uri, static_cast<gssize>(length));
  const char *prefix = prefix_for(key_->str);
  // The caller's pointer is kept rather than key_->str, which the next miss overwrites.
  answers_[next_answer_] = Answer{uri, length, prefix, generation_};
  next_answer_ = (next_answer_ + 1) % 4;
  return prefix;
}

const char *PrefixScope::stored_prefix(const char *prefix) const noexcept {
  guint index = index_in(by_prefix_, prefix);
  return index ? bindings_[index - 1].prefix : nullptr;
}

bool PrefixScope::first_use_of_outer(const char *prefix) noexcept {
  if (!outer_unused_) return false;
  guint index = index_in(by_prefix_, prefix);
  if (!index) return false;
  // Only the innermost binding counts: an element's own rebinding gives false and leaves the outer
  // one unused.
  Binding &binding = bindings_[index - 1];
  if (binding.level >= 0 || binding.used) return false;
  binding.used = true;
  --outer_unused_;
  return true;
}

}  // namespace dendrel::write
