// The document builder's record of the elements whose end tag is still to
// come, with the scratch space in which their text is joined. Never
// installed.
#ifndef DENDREL_READ_OPEN_ELEMENTS_H
#define DENDREL_READ_OPEN_ELEMENTS_H

#include <cstddef>

#include "common/stack.h"
#include "dendrel.h"

namespace dendrel::read {

// An element whose end tag has not been reported yet. Most elements get one
// fragment of text at most, so the first fragment goes straight into node->text as
// an exact copy. A second fragment moves the text into the join buffer of the
// element's depth, and node->text stays null until the element ends.
struct OpenElement {
  DendrelNode *node;
  gsize text_length;  // bytes of text so far, wherever they are; 0: none
};

// Bytes that one depth joins text in, kept from element to element so that
// joining costs no allocation once the buffer is large enough. Not a
// GString: the join writes the parts where they go with no length kept
// twice, which the documents that join most gain from
// (bench/results/choices.md).
struct JoinBuffer {
  char *data = nullptr;
  gsize capacity = 0;
};

class OpenElements {
 public:
  OpenElements() = default;
  OpenElements(const OpenElements &) = delete;
  OpenElements &operator=(const OpenElements &) = delete;
  ~OpenElements();

  bool empty() const noexcept { return elements_.empty(); }
  OpenElement &top() noexcept { return elements_.top(); }
  void push(DendrelNode *node) noexcept { elements_.push(OpenElement{node, 0}); }

  // Appends a trimmed, non-empty fragment to the innermost element's text,
  // after a line feed if it has text already.
  void add_text(const char *fragment, gsize length) noexcept;

  // Appends gap and fragment to the innermost element's text with no line feed
  // between: the rest of a fragment whose start an earlier add_text() stored.
  void continue_text(const char *gap, gsize gap_length, const char *fragment,
                     gsize length) noexcept;

  // Gives the innermost element its final text and forgets it.
  void close_top() noexcept;

 private:
  // The join buffer of the innermost element's depth, grown to hold at
  // least `needed` bytes; the bytes it held are kept.
  JoinBuffer &join_buffer(gsize needed) noexcept;

  // Appends gap and fragment to text the innermost element already has.
  void join(const char *gap, gsize gap_length, const char *fragment, gsize length) noexcept;

  common::Stack<OpenElement> elements_;
  // Indexed by depth (the root's is 0), grown only as deep as text was joined:
  // a deep document whose elements have one fragment of text each never
  // allocates any.
  JoinBuffer *joins_ = nullptr;
  std::size_t join_count_ = 0;
};

}  // namespace dendrel::read

#endif
