// Telling bytes that are wrong for the document's encoding from plain syntax
// errors: expat reports both as an invalid token.
#include "read/encoding_check.h"

#include <algorithm>
#include <cstring>

#include "read/declaration.h"

namespace dendrel::read {
namespace {

bool is_invalid_utf8(const char *bytes, std::size_t available) noexcept {
  if (static_cast<unsigned char>(bytes[0]) < 0x80) return false;
  auto length = static_cast<gssize>(available < 4 ? available : 4);
  return static_cast<gint32>(g_utf8_get_char_validated(bytes, length)) < 0;
}

// A byte order mark, "<?xml" and a blank: the bytes that tell whether a
// document opens with an XML declaration.
constexpr std::size_t kDeclarationStart = 9;

}  // namespace

DocumentHead::DocumentHead() noexcept : bytes_(g_string_sized_new(kDeclarationStart)) {}

DocumentHead::~DocumentHead() { g_string_free(bytes_, TRUE); }

// expat_encoding() reads nothing past the first "?>", and of a document
// that opens with no declaration nothing past its first few bytes.
void DocumentHead::keep(const char *bytes, std::size_t length) noexcept {
  if (complete_ || !length) return;
  if (bytes_->len < kDeclarationStart) {
    std::size_t part = std::min(length, kDeclarationStart - bytes_->len);
    g_string_append_len(bytes_, bytes, static_cast<gssize>(part));
    bytes += part;
    length -= part;
    if (bytes_->len < kDeclarationStart) return;
    if (!read_declaration(bytes_->str, bytes_->len).present ||
        memmem(bytes_->str, bytes_->len, "?>", 2)) {
      complete_ = true;
      return;
    }
    if (!length) return;
  }
  const char *end = nullptr;  // just past the "?>", which may straddle two calls
  if (bytes_->str[bytes_->len - 1] == '?' && bytes[0] == '>')
    end = bytes + 1;
  else if (const void *found = memmem(bytes, length, "?>", 2))
    end = static_cast<const char *>(found) + 2;
  g_string_append_len(bytes_, bytes, static_cast<gssize>(end ? end - bytes : length));
  complete_ = end != nullptr;
}

bool is_invalid_for_encoding(const char *data, std::size_t length, std::size_t at) noexcept {
  if (!data || at >= length) return false;
  return is_invalid_for_encoding(data, length, data + at, length - at);
}

bool is_invalid_for_encoding(const char *head, std::size_t head_length, const char *bytes,
                             std::size_t available) noexcept {
  if (!available) return false;
  // A declaration that expat would not have read through is judged as the
  // UTF-8 that expat reads it in.
  switch (expat_encoding(head, head_length)) {
    case ExpatEncoding::utf8:
    case ExpatEncoding::unknown:
      return is_invalid_utf8(bytes, available);
    case ExpatEncoding::us_ascii:
      return static_cast<unsigned char>(bytes[0]) >= 0x80;
    default:
      return false;
  }
}

}  // namespace dendrel::read
