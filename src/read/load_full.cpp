// dendrel_load_file_full: the whole of a regular file, with errors reported.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "read/full_internal.h"

namespace {

struct FileBytes {
  char *data = nullptr;
  std::size_t length = 0;
};

// "PATH: what: the system's description", or "PATH: what" alone.
void set_file_error(GError **error, int code, const char *path, const char *what,
                    bool with_description = true) noexcept {
  char *name = g_filename_display_name(path);
  g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(code), "%s: %s%s%s", name, what,
              with_description ? ": " : "", with_description ? g_strerror(code) : "");
  g_free(name);
}

// O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type
// is then taken from the descriptor itself, so no rename in between can
// swap the file examined for another.
int open_regular(const char *path, off_t *size, GError **error) noexcept {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    set_file_error(error, errno, path, "cannot open");
    return -1;
  }
  struct stat info;
  bool examined = fstat(fd, &info) == 0;
  if (!examined || !S_ISREG(info.st_mode)) {
    if (!examined)
      set_file_error(error, errno, path, "cannot examine");
    else if (S_ISDIR(info.st_mode))
      set_file_error(error, EISDIR, path, "is a directory", false);
    else
      set_file_error(error, EINVAL, path, "not a regular file", false);
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *size = info.st_size;
  return fd;
}

// The size is only a first guess: a file may grow while it is read, and
// some (those of /proc) report none at all, so read until end of file.
bool read_to_end(int fd, off_t size_hint, FileBytes *bytes, const char *path,
                 GError **error) noexcept {
  std::size_t capacity = static_cast<std::size_t>(size_hint) + 1;
  if (capacity < 4096) capacity = 4096;
  char *data = static_cast<char *>(g_malloc(capacity));
  std::size_t length = 0;
  for (;;) {
    if (length == capacity) data = static_cast<char *>(g_realloc(data, capacity *= 2));
    ssize_t got = read(fd, data + length, capacity - length);
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      set_file_error(error, errno, path, "cannot read");
      g_free(data);
      return false;
    }
    length += static_cast<std::size_t>(got);
  }
  bytes->data = data;
  bytes->length = length;
  return true;
}

bool read_whole_file(const char *path, FileBytes *bytes, GError **error) noexcept {
  off_t size = 0;
  int fd = open_regular(path, &size, error);
  if (fd < 0) return false;
  bool read = read_to_end(fd, size, bytes, path, error);
  close(fd);
  return read;
}

}  // namespace

extern "C" DendrelNode *dendrel_load_file_full(const char *path, DendrelParseFlags flags,
                                               GError **error) noexcept {
  if (!path) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT, "null path");
    return nullptr;
  }
  FileBytes bytes;
  if (!read_whole_file(path, &bytes, error)) return nullptr;
  DendrelNode *root = dendrel::read::parse_reporting(bytes.data, bytes.length,
                                                     dendrel::read::mode_of(flags), error);
  g_free(bytes.data);
  if (!root && error) {
    char *name = g_filename_display_name(path);
    g_prefix_error(error, "%s:", name);
    g_free(name);
  }
  return root;
}
