// The check that no two attributes of an element are written with one name.
#include "write/attribute_names.h"

#include <cstring>

namespace dendrel::write {

// Seeks a repeat among the names gathered by add(): each is hashed as written, looked up among the
// earlier ones in an open-addressed table, then stored there for the later ones.
AttributeNames::~AttributeNames() {
  g_free(names_);
  g_free(hashes_);
  g_free(slots_);
}

// hashes_ grows along with names_, so repeated_among_many() has room for a hash per name.
void AttributeNames::grow() noexcept {
  capacity_ = capacity_ ? 2 * capacity_ : 8;
  names_ = g_renew(Name, names_, capacity_);
  hashes_ = g_renew(guint64, hashes_, capacity_);
}

guint64 AttributeNames::hash(const Name &name) noexcept {
  guint64 value = 0xcbf29ce484222325ULL;
  auto add = [&value](const char *bytes, gsize length) {
    for (gsize i = 0; i < length; ++i)
      value = (value ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3ULL;
  };
  // The colon is hashed too, so the parts xml and lang give the same value as an unprefixed
  // xml:lang.
  if (name.prefix_length) {
    add(name.prefix, name.prefix_length);
    add(":", 1);
  }
  add(name.local, name.local_length);
  return value;
}

// Byte by byte, for a name written with a prefix.
bool AttributeNames::same_parts(const Name &a, const Name &b) noexcept {
  auto byte = [](const Name &n, gsize i) {
    if (!n.prefix_length) return n.local[i];
    if (i < n.prefix_length) return n.prefix[i];
    return i == n.prefix_length ? ':' : n.local[i - n.prefix_length - 1];
  };
  // same() has already found the lengths equal, so a.length bounds both.
  for (gsize i = 0; i < a.length; ++i)
    if (byte(a, i) != byte(b, i)) return false;
  return true;
}

const char *AttributeNames::repeated_among_many() noexcept {
  // Nine names take 32 slots, as 16 is below 18; at least half stay empty, so a probe always ends.
  gsize wanted = 16;
  while (wanted < 2 * count_) wanted *= 2;
  if (wanted > slot_count_) {
    g_free(slots_);
    slots_ = g_new(guint32, wanted);
    slot_count_ = wanted;
  }
  // Clears and masks just the slots wanted now, even when a larger table is kept.
  std::memset(slots_, 0, wanted * sizeof *slots_);
  const gsize mask = wanted - 1;
  for (gsize i = 0; i < count_; ++i) {
    hashes_[i] = hash(names_[i]);
    gsize slot = static_cast<gsize>(hashes_[i]) & mask;
    for (; slots_[slot]; slot = (slot + 1) & mask) {
      gsize other = slots_[slot] - 1;
      if (hashes_[other] == hashes_[i] && same(names_[other], names_[i])) return names_[i].name;
    }
    slots_[slot] = static_cast<guint32>(i + 1);
  }
  return nullptr;
}

}  // namespace dendrel::write
