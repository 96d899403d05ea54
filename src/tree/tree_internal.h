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

// Appends data at the end of the list that starts at *head, in O(1) given
// *tail, its last element; a null *tail is looked up first, so a caller that
// kept none still appends at the end. The new element becomes *tail.
inline void link_last(GList **head, GList **tail, gpointer data) noexcept {
  if (!*tail) *tail = g_list_last(*head);
  GList *link = g_list_alloc();
  link->data = data;
  link->prev = *tail;
  if (*tail)
    (*tail)->next = link;
  else
    *head = link;
  *tail = link;
}

// Releases an attribute record and both of its strings; null is ignored.
void attribute_free(DendrelAttribute *attribute) noexcept;

// Does what dendrel_add_child(parent, child) does, in O(1) for the builder's
// case: a child that was just created (no parent, no children). tail is the
// caller's record of the last element of parent->children (null if not
// known); it is updated. Any other child takes the full path of
// dendrel_add_child, with its walks; a tail the caller keeps for that
// child's former parent may then be stale.
void append_new_child(DendrelNode *parent, DendrelNode *child, GList **tail) noexcept;

// Does what dendrel_add_attribute(node, name, value) does, in O(1), for a
// name that the node does not have yet: the caller guarantees that (expat
// reports each attribute of a start tag once), since looking for it is the
// walk this path exists to skip. tail is the caller's record of the last
// element of node->attributes (null if not known); it is updated.
void append_new_attribute(DendrelNode *node, const char *name, const char *value,
                          GList **tail) noexcept;

}  // namespace dendrel::tree

#endif
