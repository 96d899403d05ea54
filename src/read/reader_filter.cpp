// The pull reader's filter.
#include "read/reader_filter.h"

#include "read/reader.h"

namespace dendrel::read {

void install_filter_handlers(DendrelReader *) noexcept {}

void delete_filter(ReaderFilter *) noexcept {}

void take_from_filter(DendrelReader *, DendrelNode *node) noexcept { dendrel_unlink_node(node); }

void drop_from_filter(DendrelReader *, DendrelNode *ended) noexcept {
  if (ended) dendrel_remove_node(ended);
}

}  // namespace dendrel::read

extern "C" gboolean dendrel_reader_set_filter(DendrelReader *reader, const char *path,
                                              GError **error) noexcept {
  if (!reader || !path) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT,
                        reader ? "null path" : "null reader");
    return FALSE;
  }
  g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_PATH, "1: not supported yet");
  return FALSE;
}
