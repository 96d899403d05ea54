// dendrel_parse_data: a buffer of explicit length, with errors reported.
#include <cstring>

#include "read/full_internal.h"

namespace dendrel::read {

DendrelNode *parse_reporting(const char *data, std::size_t length, Mode mode, bool positions,
                             GError **error) noexcept {
  ParseStatus status;
  DendrelNode *root = parse_buffer(data, length, mode, &status, positions);
  if (root && status.error == XML_ERROR_NONE) return root;
  set_parse_error(error, status, root != nullptr, data, length);
  dendrel_free_tree(root);
  return nullptr;
}

Mode mode_of(DendrelParseFlags flags) noexcept {
  return (flags & DENDREL_PARSE_NO_NS) ? Mode::plain : Mode::namespaces;
}

bool positions_of(DendrelParseFlags flags) noexcept { return (flags & DENDREL_PARSE_POSITIONS) != 0; }

}  // namespace dendrel::read

extern "C" DendrelNode *dendrel_parse_data(const char *data, gssize length, DendrelParseFlags flags,
                                           GError **error) noexcept {
  if (length < -1 || (!data && length != 0)) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT,
                        data ? "length below -1" : "null data with a nonzero length");
    return nullptr;
  }
  if (!data) data = "";
  std::size_t size = length < 0 ? std::strlen(data) : static_cast<std::size_t>(length);
  return dendrel::read::parse_reporting(data, size, dendrel::read::mode_of(flags),
                                        dendrel::read::positions_of(flags), error);
}
