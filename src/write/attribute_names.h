// The names that the attributes of one element are written with, and the
// check that no two are one. Never installed.
#ifndef DENDREL_WRITE_ATTRIBUTE_NAMES_H
#define DENDREL_WRITE_ATTRIBUTE_NAMES_H

#include <glib.h>

#include <cstring>

namespace dendrel::write {

// Two ways, by the number of attributes: up to kFew, each pair of written
// names is compared, which for the one to three attributes of most elements
// costs a few compares of lengths; beyond, each name is hashed into a table
// of at least twice as many slots, so that an element
// with many attributes costs linear time. The hash alone costs the checked
// writer a tenth more on documents like realistic-5mb
// (bench/results/choices.md). The memory is kept from one element to
// the next.
class AttributeNames {
 public:
  AttributeNames() = default;
  AttributeNames(const AttributeNames &) = delete;
  AttributeNames &operator=(const AttributeNames &) = delete;
  ~AttributeNames();

  void clear() noexcept { count_ = 0; }
  // An attribute written as prefix:local, or as local alone when
  // prefix_length is 0; name is its own name in the tree, for the message.
  // "xml:lang" written whole and the XML namespace's "lang" are one name.
  void add(const char *prefix, gsize prefix_length, const char *local, gsize local_length,
           const char *name) noexcept {
    if (count_ == capacity_) grow();
    gsize length = prefix_length ? prefix_length + 1 + local_length : local_length;
    names_[count_++] = Name{prefix, prefix_length, local, local_length, name, length};
  }
  // The tree's own name of the first attribute written with the name of an
  // earlier one; null when all differ.
  const char *repeated() noexcept {
    if (count_ > kFew) return repeated_among_many();
    for (gsize i = 1; i < count_; ++i)
      for (gsize j = 0; j < i; ++j)
        if (same(names_[i], names_[j])) return names_[i].name;
    return nullptr;
  }

 private:
  struct Name {
    const char *prefix;
    gsize prefix_length;
    const char *local;
    gsize local_length;
    const char *name;
    gsize length;  // written
  };
  static constexpr gsize kFew = 8;
  static bool same(const Name &a, const Name &b) noexcept {
    if (a.length != b.length) return false;
    if (!a.prefix_length && !b.prefix_length) return std::memcmp(a.local, b.local, a.length) == 0;
    return same_parts(a, b);
  }
  static bool same_parts(const Name &a, const Name &b) noexcept;
  // FNV-1a of the written bytes, whether they stand whole or in parts.
  static guint64 hash(const Name &name) noexcept;
  const char *repeated_among_many() noexcept;
  void grow() noexcept;

  Name *names_ = nullptr;
  gsize count_ = 0, capacity_ = 0;
  guint64 *hashes_ = nullptr;  // of names_, among many
  guint32 *slots_ = nullptr;   // index + 1 into names_; 0 for empty
  gsize slot_count_ = 0;      // a power of two
};

}  // namespace dendrel::write

#endif
