/*
 * Works out a document's encoding from its opening bytes, without allocating or copying. The mark
 * is settled first, because the declaration is matched byte by byte and so only makes sense in an
 * ASCII-compatible layout. The pseudo-attributes are then read left to right until one breaks the
 * form, and the lookups work on what was gathered. Results are pointers into the caller's bytes,
 * so those must outlive the Declaration.
 */
#include "read/declaration.h"

#include <glib.h>

#include <cstring>

#include "common/strings.h"

namespace dendrel::read {
namespace {

using common::skip_blanks;
using common::starts_with;

// The four-byte tests must come first: FF FE 00 00 also begins with the UTF-16 mark FF FE, and "<"
// with three zero bytes has a zero among its first two.
Mark mark_of(const char *data, std::size_t length) noexcept {
  if (starts_with(data, length, "\x00\x00\xfe\xff", 4) ||
      starts_with(data, length, "\x00\x00\x00<", 4))
    return Mark::utf32be;
  if (starts_with(data, length, "\xff\xfe\x00\x00", 4) ||
      starts_with(data, length, "<\x00\x00\x00", 4))
    return Mark::utf32le;
  if (starts_with(data, length, "\xfe\xff", 2) || starts_with(data, length, "\xff\xfe", 2) ||
      (length >= 2 && (data[0] == '\0' || data[1] == '\0')))
    return Mark::utf16;
  if (starts_with(data, length, "\xef\xbb\xbf", 3)) return Mark::utf8;
  return Mark::none;
}

// One pseudo-attribute at `at`, before `close`; false when there is none
// of that form.
bool read_attribute(const char *at, const char *close, PseudoAttribute *attribute) noexcept {
  const char *name = at;
  while (at < close && !common::is_xml_space(*at) && *at != '=') ++at;
  if (at == name) return false;
  attribute->name = name;
  attribute->name_length = static_cast<std::size_t>(at - name);
  at = skip_blanks(at, close);
  if (at == close || *at++ != '=') return false;
  at = skip_blanks(at, close);
  if (at == close || (*at != '"' && *at != '\'')) return false;
  char quote = *at++;
  // The search stops at `close`, so a value whose quote comes only after the first "?>" is
  // refused.
  auto *end =
      static_cast<const char *>(std::memchr(at, quote, static_cast<std::size_t>(close - at)));
  if (!end) return false;
  attribute->value = at;
  attribute->value_length = static_cast<std::size_t>(end - at);
  attribute->end = end + 1;
  return true;
}

}  // namespace

bool PseudoAttribute::is(const char *wanted) const noexcept {
  return name_length == std::strlen(wanted) && std::memcmp(name, wanted, name_length) == 0;
}

// The value is not null-terminated, so the lengths are compared first and bound the comparison.
bool PseudoAttribute::value_is(const char *wanted) const noexcept {
  return value_length == std::strlen(wanted) &&
         g_ascii_strncasecmp(value, wanted, value_length) == 0;
}

PseudoAttribute Declaration::encoding() const noexcept {
  for (int i = 0; i < count; ++i)
    if (attributes[i].is("encoding")) return attributes[i];
  PseudoAttribute found;
  if (!close) return found;
  // Reached, for instance, by version="1.0"encoding="UTF-8": with no blank between them, the main
  // reading stops after version. The name is checked again because the match may be only the start
  // of a longer one.
  const void *keyword = memmem(start, static_cast<std::size_t>(close - start), "encoding", 8);
  // A failed read may have filled in the name already, so an empty attribute is returned instead
  // of `found`.
  if (!keyword || !read_attribute(static_cast<const char *>(keyword), close, &found) ||
      !found.is("encoding"))
    return PseudoAttribute{};
  return found;
}

const PseudoAttribute *Declaration::encoding_in_place() const noexcept {
  if (count < 2 || !attributes[0].is("version") || !attributes[1].is("encoding")) return nullptr;
  const char *after = attributes[1].end;
  return after == close || common::is_xml_space(*after) ? &attributes[1] : nullptr;
}

// The declaration runs to its first "?>", as expat's token of it does.
Declaration read_declaration(const char *data, std::size_t length) noexcept {
  Declaration declaration;
  declaration.mark = mark_of(data, length);
  if (declaration.mark != Mark::none && declaration.mark != Mark::utf8) return declaration;
  std::size_t skip = declaration.mark == Mark::utf8 ? 3 : 0;
  const char *start = data + skip;
  std::size_t left = length - skip;
  // The length is tested before start[5] is read; the blank keeps out targets such as
  // "<?xml-stylesheet".
  if (!starts_with(start, left, "<?xml", 5) || left < 6 || !common::is_xml_space(start[5]))
    return declaration;
  declaration.present = true;
  declaration.start = start;
  const char *close = static_cast<const char *>(memmem(start, left, "?>", 2));
  if (!close) return declaration;
  declaration.close = close;
  const char *at = start + 5;
  for (;;) {
    const char *next = skip_blanks(at, close);
    if (next == close) {
      declaration.clean = true;
      break;
    }
    PseudoAttribute attribute;
    // `next == at` means no white space came before the attribute. A fourth attribute also ends
    // the reading, leaving `clean` false.
    if (next == at || declaration.count == Declaration::kMaxAttributes ||
        !read_attribute(next, close, &attribute))
      break;
    declaration.attributes[declaration.count++] = attribute;
    at = attribute.end;
  }
  return declaration;
}

ExpatEncoding expat_encoding(const char *data, std::size_t length) noexcept {
  Declaration declaration = read_declaration(data, length);
  if (declaration.mark != Mark::none && declaration.mark != Mark::utf8) return ExpatEncoding::other;
  if (!declaration.present) return ExpatEncoding::utf8;
  PseudoAttribute encoding = declaration.encoding();
  // Tests the pointer, not the length: encoding="" counts as named and gives `other`.
  if (encoding.value) {
    if (encoding.value_is("UTF-8")) return ExpatEncoding::utf8;
    if (encoding.value_is("US-ASCII")) return ExpatEncoding::us_ascii;
    return ExpatEncoding::other;
  }
  return declaration.clean ? ExpatEncoding::utf8 : ExpatEncoding::unknown;
}

}  // namespace dendrel::read
