// The check that no two attributes of an element are written with one name.
#include "write/attribute_names.h"

#include <cstring>

namespace dendrel::write {
namespace {

constexpr guint64 kOffset = 0xcbf29ce484222325ULL;
constexpr guint64 kPrime = 0x100000001b3ULL;

guint64 hash_bytes(guint64 hash, const char *bytes, gsize length) noexcept {
  for (gsize i = 0; i < length; ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * kPrime;
  return hash;
}

}  // namespace

AttributeNames::~AttributeNames() {
  g_free(names_);
  g_free(slots_);
}

void AttributeNames::add(const char *prefix, gsize prefix_length, const char *local,
                         gsize local_length, const char *name) noexcept {
  if (count_ == capacity_) {
    capacity_ = capacity_ ? 2 * capacity_ : 8;
    names_ = g_renew(Name, names_, capacity_);
  }
  guint64 hash = kOffset;
  if (prefix_length) {
    hash = hash_bytes(hash, prefix, prefix_length);
    hash = hash_bytes(hash, ":", 1);
  }
  hash = hash_bytes(hash, local, local_length);
  names_[count_++] = Name{prefix, prefix_length, local, local_length, name, hash};
}

// The bytes of a written name, from its parts.
bool AttributeNames::same(const Name &a, const Name &b) noexcept {
  gsize a_length = a.prefix_length ? a.prefix_length + 1 + a.local_length : a.local_length;
  gsize b_length = b.prefix_length ? b.prefix_length + 1 + b.local_length : b.local_length;
  if (a.hash != b.hash || a_length != b_length) return false;
  auto byte = [](const Name &n, gsize i) {
    if (!n.prefix_length) return n.local[i];
    if (i < n.prefix_length) return n.prefix[i];
    return i == n.prefix_length ? ':' : n.local[i - n.prefix_length - 1];
  };
  for (gsize i = 0; i < a_length; ++i)
    if (byte(a, i) != byte(b, i)) return false;
  return true;
}

const char *AttributeNames::repeated() noexcept {
  if (count_ < 2) return nullptr;
  gsize wanted = 16;
  while (wanted < 2 * count_) wanted *= 2;
  if (wanted > slot_count_) {
    g_free(slots_);
    slots_ = g_new(guint32, wanted);
    slot_count_ = wanted;
  }
  std::memset(slots_, 0, wanted * sizeof *slots_);
  const gsize mask = wanted - 1;
  for (gsize i = 0; i < count_; ++i) {
    gsize slot = static_cast<gsize>(names_[i].hash) & mask;
    for (; slots_[slot]; slot = (slot + 1) & mask)
      if (same(names_[slots_[slot] - 1], names_[i])) return names_[i].name;
    slots_[slot] = static_cast<guint32>(i + 1);
  }
  return nullptr;
}

}  // namespace dendrel::write
