// Internal fast paths of the node tree for code inside the library that
// builds many nodes in a row (the document builder). Never installed.
#ifndef DENDREL_TREE_INTERNAL_H
#define DENDREL_TREE_INTERNAL_H

#include <cstddef>

#include "dendrel.h"

namespace dendrel::tree {

// A growable stack in GLib memory for the iterative walks: every walk of the
// library keeps its path in one of these instead of on the call stack, so
// a document nested a million deep costs heap, not stack.
template <typename T>
class Stack {
 public:
  Stack() = default;
  Stack(const Stack &) = delete;
  Stack &operator=(const Stack &) = delete;
  ~Stack() { g_free(items_); }

  void push(T value) noexcept {
    if (size_ == capacity_) {
      capacity_ = capacity_ ? capacity_ * 2 : 64;
      items_ = g_renew(T, items_, capacity_);
    }
    items_[size_++] = value;
  }
  T pop() noexcept { return items_[--size_]; }
  T &top() noexcept { return items_[size_ - 1]; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }

 private:
  T *items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Releases an attribute record and both of its strings; null is ignored.
void attribute_free(DendrelAttribute *attribute) noexcept;

// Links a node that was just created, and so has no parent, no children and
// cannot be an ancestor of parent, as the last child of parent. tail is the
// caller's record of the last element of parent->children (null while the
// list is empty); it is updated. Costs O(1): no list walk, no ancestor check.
void append_new_child(DendrelNode *parent, DendrelNode *child, GList **tail) noexcept;

// Appends an attribute record with copies of name and value at the end of
// node->attributes without looking for one of the same name: the caller
// guarantees the name is not present (expat reports unique names). tail is
// the caller's record of the list's last element, updated. O(1).
void append_new_attribute(DendrelNode *node, const char *name, const char *value,
                          GList **tail) noexcept;

}  // namespace dendrel::tree

#endif
