// Building GLists at their end in O(1) an element. Never installed.
#ifndef DENDREL_COMMON_LIST_H
#define DENDREL_COMMON_LIST_H

#include <glib.h>

namespace dendrel::common {

// Appends data at the end of the list that starts at *head, in O(1) given
// *tail, its last element; a null *tail is looked up first, so a caller that
// kept none still appends at the end. The new element becomes *tail.
//
// Not a GQueue: the lists built are the tree's own fields (a node's
// children and attributes), whose heads live in the node, and the caller
// keeps only the tail beside them.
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

// A list under construction that belongs to it until release(), for the
// lists handed to callers (search results): one never handed out is
// released with it, elements only.
class ListBuilder {
 public:
  ListBuilder() = default;
  ListBuilder(const ListBuilder &) = delete;
  ListBuilder &operator=(const ListBuilder &) = delete;
  ~ListBuilder() { g_list_free(head_); }

  void append(gpointer data) noexcept { link_last(&head_, &tail_, data); }

  GList *release() noexcept {
    GList *list = head_;
    head_ = tail_ = nullptr;
    return list;
  }

 private:
  GList *head_ = nullptr;
  GList *tail_ = nullptr;
};

}  // namespace dendrel::common

#endif
