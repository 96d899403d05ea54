// The growing output of one serialization, in GLib memory.
#ifndef DENDREL_WRITE_TEXT_BUFFER_H
#define DENDREL_WRITE_TEXT_BUFFER_H

#include <glib.h>

#include <cstring>

#include "common/strings.h"

namespace dendrel::write {

// Capacity at least doubles on every growth, so building a text of n bytes
// costs O(n) however small the appends are. One byte beyond the text is
// always reserved, so the terminating NUL never forces a last reallocation.
//
// Hand-made rather than a GString because room() and commit() let the
// escaping write straight into the buffer and every append stays inline,
// which writing gains from measurably (bench/results/choices.md).
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer &) = delete;
  TextBuffer &operator=(const TextBuffer &) = delete;
  ~TextBuffer() { g_free(data_); }

  void append(const char *bytes, gsize count) noexcept {
    if (count) common::copy_short(extend(count), bytes, count);
  }
  void append(char byte) noexcept { *extend(1) = byte; }
  template <gsize N>
  void append_literal(const char (&literal)[N]) noexcept {
    append(literal, N - 1);
  }
  // Room for count more bytes at the end, to be written by the caller, who
  // then passes the end of what it wrote to commit(). Valid until the next
  // call that appends.
  char *room(gsize count) noexcept {
    if (count >= capacity_ - size_) grow(count);
    return data_ + size_;
  }
  void commit(const char *end) noexcept { size_ = static_cast<gsize>(end - data_); }

  // The byte count so far, and a return to an earlier one.
  gsize size() const noexcept { return size_; }
  void truncate(gsize size) noexcept { size_ = size; }
  const char *data() const noexcept { return data_; }

  // Puts count bytes in at offset (at most size()), moving what follows:
  // linear in the text, for the rare piece that is known only later.
  void insert(gsize offset, const char *bytes, gsize count) noexcept {
    if (!count) return;
    extend(count);
    std::memmove(data_ + offset + count, data_ + offset, size_ - count - offset);
    std::memcpy(data_ + offset, bytes, count);
  }

  // Gives up the text, NUL-terminated, to a caller who releases it with
  // g_free; the buffer is empty afterwards.
  char *release(gsize *length) noexcept {
    if (!data_) grow(0);
    data_[size_] = '\0';
    char *text = data_;
    if (length) *length = size_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return text;
  }

 private:
  char *extend(gsize count) noexcept {
    if (count >= capacity_ - size_) grow(count);
    char *at = data_ + size_;
    size_ += count;
    return at;
  }

  void grow(gsize count) noexcept {
    gsize needed = size_ + count + 1;
    gsize capacity = capacity_ ? capacity_ * 2 : 256;
    while (capacity < needed) capacity *= 2;
    data_ = static_cast<char *>(g_realloc(data_, capacity));
    capacity_ = capacity;
  }

  char *data_ = nullptr;
  gsize size_ = 0;
  gsize capacity_ = 0;
};

}  // namespace dendrel::write

#endif
