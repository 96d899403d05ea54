// dendrel_parse_string and dendrel_parse_string_no_ns.
#include <cstring>

#include "read/driver.h"

namespace {

using dendrel::read::Mode;

// The string is parsed where it lies: expat only reads it.
DendrelNode *parse_string(const char *xml, Mode mode) noexcept {
  if (!xml) return nullptr;
  return dendrel::read::parse_buffer(xml, std::strlen(xml), mode, nullptr);
}

}  // namespace

extern "C" {

DendrelNode *dendrel_parse_string(const char *xml) noexcept {
  return parse_string(xml, Mode::namespaces);
}

DendrelNode *dendrel_parse_string_no_ns(const char *xml) noexcept {
  return parse_string(xml, Mode::plain);
}

}  // extern "C"
