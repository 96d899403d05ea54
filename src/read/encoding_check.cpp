// Telling bytes that are wrong for the document's encoding from plain syntax
// errors: expat reports both as an invalid token.
#include <algorithm>
#include <cstring>
#include <utility>

#include "read/encoding_check.h"

namespace dendrel::read {
namespace {

enum class Encoding { utf8, us_ascii, other };

bool starts_with(const char *data, std::size_t length, const char *prefix) noexcept {
  std::size_t n = std::strlen(prefix);
  return length >= n && std::memcmp(data, prefix, n) == 0;
}

// The value of the encoding pseudo-attribute of an XML declaration that
// spans [data, data + length), or an empty range when there is none.
std::pair<const char *, std::size_t> declared_name(const char *data, std::size_t length) noexcept {
  const char *end = static_cast<const char *>(memmem(data, length, "?>", 2));
  if (!end) return {nullptr, 0};
  const char *at =
      static_cast<const char *>(memmem(data, static_cast<std::size_t>(end - data), "encoding", 8));
  if (!at) return {nullptr, 0};
  at += 8;
  while (at < end && g_ascii_isspace(*at)) ++at;
  if (at == end || *at++ != '=') return {nullptr, 0};
  while (at < end && g_ascii_isspace(*at)) ++at;
  if (at == end || (*at != '"' && *at != '\'')) return {nullptr, 0};
  const char quote = *at++;
  const char *close =
      static_cast<const char *>(std::memchr(at, quote, static_cast<std::size_t>(end - at)));
  if (!close) return {nullptr, 0};
  return {at, static_cast<std::size_t>(close - at)};
}

bool names_equal(std::pair<const char *, std::size_t> name, const char *wanted) noexcept {
  return name.second == std::strlen(wanted) &&
         g_ascii_strncasecmp(name.first, wanted, name.second) == 0;
}

// As expat decides without an encoding given by the caller: a UTF-16 mark or
// layout first, then the declaration, UTF-8 by default.
Encoding document_encoding(const char *data, std::size_t length) noexcept {
  if (starts_with(data, length, "\xfe\xff") || starts_with(data, length, "\xff\xfe"))
    return Encoding::other;
  if (length >= 2 && (data[0] == '\0' || data[1] == '\0')) return Encoding::other;
  if (starts_with(data, length, "\xef\xbb\xbf")) {
    data += 3;
    length -= 3;
  }
  if (!starts_with(data, length, "<?xml") || length < 6 || !g_ascii_isspace(data[5]))
    return Encoding::utf8;
  auto name = declared_name(data, length);
  if (!name.first || names_equal(name, "UTF-8")) return Encoding::utf8;
  if (names_equal(name, "US-ASCII")) return Encoding::us_ascii;
  return Encoding::other;
}

bool is_invalid_utf8(const char *bytes, std::size_t available) noexcept {
  if (static_cast<unsigned char>(bytes[0]) < 0x80) return false;
  auto length = static_cast<gssize>(available < 4 ? available : 4);
  return static_cast<gint32>(g_utf8_get_char_validated(bytes, length)) < 0;
}

// A byte order mark, "<?xml" and a blank: the bytes that tell whether a
// document opens with an XML declaration.
constexpr std::size_t kDeclarationStart = 9;

bool opens_with_declaration(const char *data, std::size_t length) noexcept {
  if (starts_with(data, length, "\xef\xbb\xbf")) {
    data += 3;
    length -= 3;
  }
  return starts_with(data, length, "<?xml") && length >= 6 && g_ascii_isspace(data[5]);
}

}  // namespace

DocumentHead::DocumentHead() noexcept : bytes_(g_string_sized_new(kDeclarationStart)) {}

DocumentHead::~DocumentHead() { g_string_free(bytes_, TRUE); }

// document_encoding() reads nothing past the first "?>", and of a document
// that opens with no declaration nothing past its first few bytes.
void DocumentHead::keep(const char *bytes, std::size_t length) noexcept {
  if (complete_ || !length) return;
  if (bytes_->len < kDeclarationStart) {
    std::size_t part = std::min(length, kDeclarationStart - bytes_->len);
    g_string_append_len(bytes_, bytes, static_cast<gssize>(part));
    bytes += part;
    length -= part;
    if (bytes_->len < kDeclarationStart) return;
    if (!opens_with_declaration(bytes_->str, bytes_->len) ||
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
  switch (document_encoding(head, head_length)) {
    case Encoding::utf8:
      return is_invalid_utf8(bytes, available);
    case Encoding::us_ascii:
      return static_cast<unsigned char>(bytes[0]) >= 0x80;
    default:
      return false;
  }
}

}  // namespace dendrel::read
