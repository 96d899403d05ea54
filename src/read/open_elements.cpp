// The text of the open elements: each trimmed fragment joined to the ones
// before it by a line feed, at one allocation per element for the many
// elements whose text comes in one fragment.
#include "read/open_elements.h"

#include <cstring>

#include "common/strings.h"

namespace dendrel::read {
namespace {

using common::copy_bytes;

// A joined text at least this long is handed over in its own buffer, cut
// to size, instead of being copied out of it: the copy would cost more than
// growing a fresh buffer for the next long text of that depth.
constexpr gsize kHandOverLength = gsize{1} << 16;

char *take_joined(JoinBuffer &buffer, gsize length) noexcept {
  if (length < kHandOverLength) return copy_bytes(buffer.data, length);
  auto *text = static_cast<char *>(g_realloc(buffer.data, length + 1));
  text[length] = '\0';
  buffer = JoinBuffer{};
  return text;
}

}  // namespace

OpenElements::~OpenElements() {
  for (std::size_t depth = 0; depth < join_count_; ++depth) g_free(joins_[depth].data);
  g_free(joins_);
}

JoinBuffer &OpenElements::join_buffer(gsize needed) noexcept {
  std::size_t depth = elements_.size() - 1;
  if (depth >= join_count_) {
    std::size_t count = 2 * join_count_ > depth ? 2 * join_count_ : depth + 1;
    joins_ = g_renew(JoinBuffer, joins_, count);
    for (std::size_t fresh = join_count_; fresh < count; ++fresh) joins_[fresh] = JoinBuffer{};
    join_count_ = count;
  }
  JoinBuffer &buffer = joins_[depth];
  if (buffer.capacity < needed) {
    gsize capacity = buffer.capacity ? buffer.capacity : 256;
    while (capacity < needed) capacity *= 2;
    buffer.data = static_cast<char *>(g_realloc(buffer.data, capacity));
    buffer.capacity = capacity;
  }
  return buffer;
}

void OpenElements::add_text(const char *fragment, gsize length) noexcept {
  OpenElement &element = top();
  if (element.text_length == 0) {
    element.node->text = copy_bytes(fragment, length);
    element.text_length = length;
    return;
  }
  join("\n", 1, fragment, length);
}

void OpenElements::continue_text(const char *gap, gsize gap_length, const char *fragment,
                                 gsize length) noexcept {
  join(gap, gap_length, fragment, length);
}

void OpenElements::join(const char *gap, gsize gap_length, const char *fragment,
                        gsize length) noexcept {
  OpenElement &element = top();
  gsize joined = element.text_length + gap_length + length;
  JoinBuffer &buffer = join_buffer(joined + 1);
  if (element.node->text) {  // the second fragment: the first one moves over
    std::memcpy(buffer.data, element.node->text, element.text_length);
    g_free(element.node->text);
    element.node->text = nullptr;
  }
  std::memcpy(buffer.data + element.text_length, gap, gap_length);
  std::memcpy(buffer.data + element.text_length + gap_length, fragment, length);
  element.text_length = joined;
}

void OpenElements::close_top() noexcept {
  OpenElement &element = top();
  if (element.text_length && !element.node->text)
    element.node->text = take_joined(joins_[elements_.size() - 1], element.text_length);
  elements_.pop();
}

}  // namespace dendrel::read
