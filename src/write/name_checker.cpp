// Name, NCName and QName checks for the checked writer.
#include <expat.h>

#include <array>

#include "write/name_checker.h"
#include "write/xml_chars.h"

namespace {

// A letter carries both bits and a digit only kInner, so "a1" is a name and "1a" is not.
enum : unsigned char { kStart = 1, kInner = 2 };

constexpr std::array<unsigned char, 128> make_ascii_classes() {
  std::array<unsigned char, 128> table{};
  for (unsigned c = 'a'; c <= 'z'; ++c) table[c] = kStart | kInner;
  for (unsigned c = 'A'; c <= 'Z'; ++c) table[c] = kStart | kInner;
  for (unsigned c = '0'; c <= '9'; ++c) table[c] = kInner;
  table['_'] = kStart | kInner;
  table['-'] = table['.'] = kInner;
  return table;  // the colon is judged apart
}

// Holds ASCII only, so a byte must be known to be below 0x80 before it is used as an index. The
// terminating NUL has no class, which is what ends the scan in check().
constexpr std::array<unsigned char, 128> kAscii = make_ascii_classes();

// The gaps between the ranges matter: 0xd7 and 0xf7, the multiplication and division signs, cannot
// stand in a name.
bool is_start_beyond_ascii(gunichar c) noexcept {
  return (c >= 0xc0 && c <= 0xd6) || (c >= 0xd8 && c <= 0xf6) || (c >= 0xf8 && c <= 0x2ff) ||
         (c >= 0x370 && c <= 0x37d) || (c >= 0x37f && c <= 0x1fff) ||
         (c >= 0x200c && c <= 0x200d) || (c >= 0x2070 && c <= 0x218f) ||
         (c >= 0x2c00 && c <= 0x2fef) || (c >= 0x3001 && c <= 0xd7ff) ||
         (c >= 0xf900 && c <= 0xfdcf) || (c >= 0xfdf0 && c <= 0xfffd) ||
         (c >= 0x10000 && c <= 0xeffff);
}

// Combining marks such as 0x300 may follow another character but cannot open a name.
bool is_inner_beyond_ascii(gunichar c) noexcept {
  return is_start_beyond_ascii(c) || c == 0xb7 || (c >= 0x300 && c <= 0x36f) ||
         (c >= 0x203f && c <= 0x2040);
}

}  // namespace

namespace dendrel::write {

NameChecker::~NameChecker() {
  // The table exists only once a non-ASCII name was accepted; destroying it also frees the copied
  // keys.
  if (accepted_) g_hash_table_destroy(accepted_);
}

bool NameChecker::check(const char *name, bool with_colon, gsize *length,
                        gssize *colon) noexcept {
  auto p = reinterpret_cast<const unsigned char *>(name);
  *colon = -1;
  if (p[0] >= 0x80) return check_beyond_ascii(name, with_colon, length, colon);
  // An empty name fails here, since NUL has no class, so reading p[1] below stays within the
  // string.
  if (!(kAscii[p[0]] & kStart) && !(p[0] == ':' && with_colon)) return false;
  gsize i = 1;
  for (;; ++i) {
    unsigned char byte = p[i];
    if (byte >= 0x80) return check_beyond_ascii(name, with_colon, length, colon);
    if (kAscii[byte] & kInner) continue;
    if (byte == ':' && with_colon) {
      if (*colon < 0) *colon = static_cast<gssize>(i);
      continue;
    }
    break;
  }
  if (p[i]) return false;
  if (p[0] == ':' && *colon < 0) *colon = 0;
  *length = i;
  return true;
}

bool NameChecker::check_qname(const char *name, gsize *length) noexcept {
  gssize colon = -1;
  if (!check(name, true, length, &colon)) return false;
  if (colon < 0) return true;
  // The prefix before the first colon is an NCName unless it is empty;
  // the part after it must be one.
  gsize local_length = 0;
  gssize local_colon = -1;
  // "a:b:c" fails because the rest, "b:c", is checked without colons, and "a:" fails because the
  // rest is empty.
  return colon > 0 && check(name + colon + 1, false, &local_length, &local_colon);
}

bool NameChecker::check_beyond_ascii(const char *name, bool with_colon, gsize *length,
                                     gssize *colon) noexcept {
  auto p = reinterpret_cast<const unsigned char *>(name);
  *colon = -1;
  gsize i = 0;
  while (p[i]) {
    bool first = i == 0;
    if (p[i] < 0x80) {
      bool good = p[i] == ':' ? with_colon : (kAscii[p[i]] & (first ? kStart : kInner)) != 0;
      if (!good) return false;
      if (p[i] == ':' && *colon < 0) *colon = static_cast<gssize>(i);
      ++i;
      continue;
    }
    gunichar code = 0;
    unsigned n = decode_utf8(p + i, &code);
    if (!n || !(first ? is_start_beyond_ascii(code) : is_inner_beyond_ascii(code))) return false;
    i += n;
  }
  if (i == 0) return false;
  *length = i;
  // Looked up only after the loop has applied the colon rule, so one table serves calls with and
  // without colons. Refusals are not stored: a refused name is parsed again each time.
  if (accepted_ && g_hash_table_contains(accepted_, name)) return true;
  if (!parser_accepts(name, i)) return false;
  if (!accepted_) accepted_ = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
  g_hash_table_add(accepted_, g_strdup(name));
  return true;
}

// As the tag of an empty document, in the mode without namespaces: a name
// with a colon was checked to be no NCName already where one was needed.
bool NameChecker::parser_accepts(const char *name, gsize length) noexcept {
  // The three bytes are "<" and "/>", and XML_Parse takes its length as an int. A two-byte name
  // makes a document of five.
  if (length > G_MAXINT - 3) return false;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (!parser) return false;
  // The classes already checked admit no space, "/" or ">", so the name cannot end the tag early.
  char *document = g_strconcat("<", name, "/>", nullptr);
  bool accepted =
      XML_Parse(parser, document, static_cast<int>(length + 3), 1) == XML_STATUS_OK;
  g_free(document);
  XML_ParserFree(parser);
  return accepted;
}

}  // namespace dendrel::write
