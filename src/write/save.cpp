// Saving a whole tree to a file through standard I/O.
#include <cstdio>

#include "write/write_internal.h"

namespace {

// Both the write and the close are checked: with buffered I/O a full disk
// often shows only when fclose flushes, and a save that lost its text must
// not pass for one that worked.
bool write_text(FILE *file, const char *text, gsize length) noexcept {
  bool written = std::fwrite(text, 1, length, file) == length;
  bool closed = std::fclose(file) == 0;
  return written && closed;
}

}  // namespace

extern "C" {

// The file is opened, and so emptied, before the text is built: a path that
// cannot be opened costs no serialization.
void dendrel_save_file(DendrelNode *node, const char *path) noexcept {
  if (!node || !path || node->parent) return;
  FILE *file = std::fopen(path, "we");
  if (!file) {
    g_log(nullptr, G_LOG_LEVEL_WARNING, "ERROR: Cannot open '%s' for writing\n", path);
    return;
  }
  gsize length = 0;
  char *text = dendrel::write::serialize(node, &length);
  bool saved = write_text(file, text, length);
  g_free(text);
  if (!saved) g_log(nullptr, G_LOG_LEVEL_WARNING, "ERROR: Cannot write '%s'\n", path);
}

}  // extern "C"
