// Markup escaping: the general path, for strings that hold a byte to
// replace or are longer than the inline fast path takes.
#include "write/escape.h"

#include <array>

namespace {

struct Reference {
  char text[7];
  unsigned char length;  // 0: the byte is not replaced
};

constexpr Reference entity(const char *name) {
  Reference reference{};
  unsigned char n = 0;
  reference.text[n++] = '&';
  while (*name) reference.text[n++] = *name++;
  reference.text[n++] = ';';
  reference.length = n;
  return reference;
}

// "&#x%x;": lower-case hex without padding, as GLib prints it.
constexpr Reference numeric_reference(unsigned code) {
  constexpr char kDigits[] = "0123456789abcdef";
  Reference reference{};
  unsigned char n = 0;
  for (char c : {'&', '#', 'x'}) reference.text[n++] = c;
  if (code >= 16) reference.text[n++] = kDigits[code >> 4];
  reference.text[n++] = kDigits[code & 15];
  reference.text[n++] = ';';
  reference.length = n;
  return reference;
}

constexpr std::array<Reference, 128> make_ascii_references() {
  std::array<Reference, 128> table{};
  for (unsigned c = 0; c < 128; ++c)
    if (dendrel::write::is_escaped_control(c)) table[c] = numeric_reference(c);
  table['&'] = entity("amp");
  table['<'] = entity("lt");
  table['>'] = entity("gt");
  table['\''] = entity("apos");
  table['"'] = entity("quot");
  return table;
}

// Indexed by the second byte of a 0xC2 sequence less 0x80: U+0080 to U+009F.
// NEL (U+0085) passes, as in GLib.
constexpr std::array<Reference, 32> make_c1_references() {
  std::array<Reference, 32> table{};
  for (unsigned code = 0x80; code <= 0x9f; ++code)
    if (code != 0x85) table[code - 0x80] = numeric_reference(code);
  return table;
}

constexpr std::array<Reference, 128> kAsciiReferences = make_ascii_references();
constexpr std::array<Reference, 32> kC1References = make_c1_references();

// The header's table of plain bytes must say exactly what these tables say.
constexpr bool plain_bytes_agree() {
  for (unsigned c = 0; c < 256; ++c) {
    bool replaced = c < 0x80 ? c == 0 || kAsciiReferences[c].length != 0 : c == 0xc2;
    if (dendrel::write::kPlainBytes[c] == replaced) return false;
  }
  return true;
}
static_assert(plain_bytes_agree(), "kPlainBytes disagrees with the references");

using dendrel::write::kPlainBytes;

// The reference that replaces the character at p, or null when its byte is
// copied. p[1] may be read: p[0] is not the NUL.
const Reference *reference_at(const unsigned char *p) noexcept {
  const Reference *reference = nullptr;
  if (p[0] < 0x80)
    reference = &kAsciiReferences[p[0]];
  else if (p[0] == 0xc2 && p[1] >= 0x80 && p[1] <= 0x9f)
    reference = &kC1References[p[1] - 0x80];
  return reference && reference->length ? reference : nullptr;
}

}  // namespace

namespace dendrel::write {

void append_escaped_rest(TextBuffer &out, const char *text) noexcept {
  auto p = reinterpret_cast<const unsigned char *>(text);
  auto run = p;  // start of the bytes not yet appended, all copied unchanged
  for (;;) {
    while (kPlainBytes[*p]) ++p;
    if (!*p) break;
    const Reference *reference = reference_at(p);
    if (!reference) {  // a 0xC2 that leads no C1 control
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char *>(run), static_cast<gsize>(p - run));
    out.append(reference->text, reference->length);
    p += *p < 0x80 ? 1 : 2;
    run = p;
  }
  out.append(reinterpret_cast<const char *>(run), static_cast<gsize>(p - run));
}

}  // namespace dendrel::write
