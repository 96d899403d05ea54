// Judging names for the checked writer as XML and the parser that reads
// them back do. Never installed.
#ifndef DENDREL_WRITE_NAME_CHECKER_H
#define DENDREL_WRITE_NAME_CHECKER_H

#include <glib.h>

#include <cstring>

namespace dendrel::write {

// Whether a name written as it is (of an element without a namespace URI,
// or an attribute not stored as URI*local) still holds a prefix, which in a
// document read in namespace mode, where every prefix was bound, means a
// namespace lost by hand: read back, it is an unbound prefix. An attribute
// xmlns:p is a declaration, not a prefixed name.
inline bool keeps_unbound_prefix(const char *name, gsize length, bool attribute) noexcept {
  return std::memchr(name, ':', length) &&
         !(attribute && length > 6 && std::strncmp(name, "xmlns:", 6) == 0);
}

// Judges names as XML Names (with a colon allowed) or NCNames (without):
// by the fifth edition's classes, and a name that is not all ASCII also by
// the parser that reads it back, since expat keeps the older classes of the
// fourth edition. Its verdicts on such names are kept for the life of the
// object, so a document's few distinct names cost one parse each.
class NameChecker {
 public:
  NameChecker() = default;
  NameChecker(const NameChecker &) = delete;
  NameChecker &operator=(const NameChecker &) = delete;
  ~NameChecker();

  // Whether name, which is not null, is good; *length receives the byte
  // count of a good name and *colon the offset of its first colon, or -1.
  bool check(const char *name, bool with_colon, gsize *length, gssize *colon) noexcept;

  // Whether name is a QName of the namespace rules: an NCName, or two
  // joined by one colon. *length as for check().
  bool check_qname(const char *name, gsize *length) noexcept;

 private:
  bool check_beyond_ascii(const char *name, bool with_colon, gsize *length,
                          gssize *colon) noexcept;
  bool parser_accepts(const char *name, gsize length) noexcept;

  GHashTable *accepted_ = nullptr;  // non-ASCII names expat took, owned
};

}  // namespace dendrel::write

#endif
