// The names that the attributes of one element are written with, and the
// check that no two are one. Never installed.
#ifndef DENDREL_WRITE_ATTRIBUTE_NAMES_H
#define DENDREL_WRITE_ATTRIBUTE_NAMES_H

#include <glib.h>

namespace dendrel::write {

// One check for any number of attributes: each written name is hashed as it
// is added and looked up in a table of twice as many slots, so that an
// element with many attributes costs linear time and one with a few costs
// about a hash of their names. The memory is kept from one element to the
// next.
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
           const char *name) noexcept;
  // The tree's own name of the first attribute written with the name of an
  // earlier one; null when all differ.
  const char *repeated() noexcept;

 private:
  struct Name {
    const char *prefix;
    gsize prefix_length;
    const char *local;
    gsize local_length;
    const char *name;
    guint64 hash;
  };
  static bool same(const Name &a, const Name &b) noexcept;

  Name *names_ = nullptr;
  gsize count_ = 0, capacity_ = 0;
  guint32 *slots_ = nullptr;  // index + 1 into names_; 0 for empty
  gsize slot_count_ = 0;      // a power of two
};

}  // namespace dendrel::write

#endif
