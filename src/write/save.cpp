// Saving a whole tree to a file through standard I/O.
#include <fcntl.h>
#include <unistd.h>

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

// fopen(path, "we"), except that a FIFO no process reads is not waited on:
// with O_NONBLOCK its open fails at once (ENXIO), where fopen() would wait
// for a reader for ever. Any file that opens is then written to as fopen()
// would have it, a FIFO with a reader included.
FILE *open_for_writing(const char *path) noexcept {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return nullptr;
  int flags = fcntl(fd, F_GETFL);
  FILE *file = nullptr;
  if (flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) file = fdopen(fd, "w");
  if (!file) close(fd);
  return file;
}

}  // namespace

extern "C" {

// The file is opened, and so emptied, before the text is built: a path that
// cannot be opened costs no serialization.
void dendrel_save_file(DendrelNode *node, const char *path) noexcept {
  if (!node || !path || node->parent) return;
  FILE *file = open_for_writing(path);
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
