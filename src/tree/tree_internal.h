// Internal fast paths of the node tree for code inside the library that
// builds many nodes in a row (the document builder). Never installed.
#ifndef DENDREL_TREE_INTERNAL_H
#define DENDREL_TREE_INTERNAL_H

#include <cstddef>
#include <cstring>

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

// Copies the short strings that names and values mostly are without a call
// into the C library: a call costs more than the copy itself.
inline void copy_short(char *to, const char *from, gsize length) noexcept {
  if (length >= 16) {
    std::memcpy(to, from, length);
  } else if (length >= 8) {  // two words that may overlap
    guint64 head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + length - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + length - 8, &tail, 8);
  } else if (length >= 4) {
    guint32 head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + length - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + length - 4, &tail, 4);
  } else {
    for (gsize i = 0; i < length; ++i) to[i] = from[i];
  }
}

// A new NUL-terminated GLib string of the length bytes at bytes, for callers
// that know the length already: one pass where g_strdup makes two.
inline char *copy_bytes(const char *bytes, gsize length) noexcept {
  auto *copy = static_cast<char *>(g_malloc(length + 1));
  copy_short(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

// g_strdup for a string that is not null.
inline char *copy_string(const char *string) noexcept {
  return copy_bytes(string, std::strlen(string));
}

// Appends data at the end of the list that starts at *head, in O(1) given
// *tail, its last element; a null *tail is looked up first, so a caller that
// kept none still appends at the end. The new element becomes *tail.
inline void link_last(GList **head, GList **tail, gpointer data) noexcept {
  if (!*tail && *head) *tail = g_list_last(*head);
  GList *link = g_slice_new(GList);  // as g_list_alloc, but written once
  link->data = data;
  link->next = nullptr;
  link->prev = *tail;
  if (*tail)
    (*tail)->next = link;
  else
    *head = link;
  *tail = link;
}

// Releases an attribute record and both of its strings; null is ignored.
// Inline: a tree's release calls it for every attribute.
inline void attribute_free(DendrelAttribute *attribute) noexcept {
  if (!attribute) return;
  g_free(attribute->name);
  g_free(attribute->value);
  g_free(attribute);
}

// Does what dendrel_add_child(parent, child) does, without its checks, for
// the builder's case: a child that was just created (no parent, no
// children). Any other child takes the full path of dendrel_add_child.
void append_new_child(DendrelNode *parent, DendrelNode *child) noexcept;

// Does what dendrel_add_attribute(node, name, value) does, in O(1), for a
// name that the node does not have yet: the caller guarantees that (expat
// reports each attribute of a start tag once), since looking for it is the
// walk this path exists to skip. tail is the caller's record of the last
// element of node->attributes (null if not known); it is updated.
void append_new_attribute(DendrelNode *node, const char *name, const char *value,
                          GList **tail) noexcept;

}  // namespace dendrel::tree

#endif
