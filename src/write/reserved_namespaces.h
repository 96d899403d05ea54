// The two namespaces that XML reserves, which no declaration of a tree's
// own may bind to another prefix. Never installed.
#ifndef DENDREL_WRITE_RESERVED_NAMESPACES_H
#define DENDREL_WRITE_RESERVED_NAMESPACES_H

#include <glib.h>

#include <cstring>

namespace dendrel::write {

inline constexpr char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";
inline constexpr char kXmlnsNamespace[] = "http://www.w3.org/2000/xmlns/";

inline bool same_bytes(const char *a, gsize a_length, const char *b, gsize b_length) noexcept {
  return a_length == b_length && std::memcmp(a, b, a_length) == 0;
}
inline bool is_xml_namespace(const char *uri, gsize length) noexcept {
  return same_bytes(uri, length, kXmlNamespace, sizeof kXmlNamespace - 1);
}
inline bool is_xmlns_namespace(const char *uri, gsize length) noexcept {
  return same_bytes(uri, length, kXmlnsNamespace, sizeof kXmlnsNamespace - 1);
}

}  // namespace dendrel::write

#endif
