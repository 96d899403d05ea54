// The growable stack that every iterative walk of the library keeps its
// path in. Never installed.
#ifndef DENDREL_COMMON_STACK_H
#define DENDREL_COMMON_STACK_H

#include <glib.h>

#include <cstddef>

namespace dendrel::common {

// A stack in GLib memory, so that a document nested a million deep costs
// heap, not call stack. Hand-made rather than a GArray because its pushes
// and pops stay inline: with a GArray behind the same class, parsing the
// million-deep chain of bench/io_scale took about 740 ms instead of 610 ms
// (namespace mode, two runs each on a shared machine); the realistic
// documents showed no difference.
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

}  // namespace dendrel::common

#endif
