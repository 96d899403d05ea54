// The growable stack that every iterative walk of the library keeps its
// path in. Never installed.
#ifndef DENDREL_COMMON_STACK_H
#define DENDREL_COMMON_STACK_H

#include <glib.h>

#include <cstddef>
#include <type_traits>
#include <utility>

namespace dendrel::common {

// A stack in GLib memory, so that a document nested a million deep costs
// heap, not call stack. Hand-made rather than a GArray because its pushes
// and pops stay inline, which the deepest documents gain from
// (bench/results/choices.md). The path evaluator also indexes it and cuts
// it back, as a growable array of plain values.
template <typename T>
class Stack {
  static_assert(std::is_trivially_copyable<T>::value, "values are moved as bytes");

 public:
  Stack() = default;
  Stack(const Stack &) = delete;
  Stack &operator=(const Stack &) = delete;
  ~Stack() { g_free(items_); }

  void push(T value) noexcept {
    if (size_ == capacity_) reserve(capacity_ ? capacity_ * 2 : 64);
    items_[size_++] = value;
  }
  T pop() noexcept { return items_[--size_]; }
  T &top() noexcept { return items_[size_ - 1]; }
  T &back() noexcept { return top(); }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }

  void reserve(std::size_t capacity) noexcept {
    if (capacity <= capacity_) return;
    capacity_ = capacity;
    items_ = g_renew(T, items_, capacity_);
  }
  T &operator[](std::size_t i) noexcept { return items_[i]; }
  const T &operator[](std::size_t i) const noexcept { return items_[i]; }
  void truncate(std::size_t size) noexcept { size_ = size; }
  void clear() noexcept { size_ = 0; }
  void swap(Stack &other) noexcept {
    std::swap(items_, other.items_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  T *items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace dendrel::common

#endif
