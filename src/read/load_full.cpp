// dendrel_load_file_full: the whole of a regular file, with errors reported.
// The file is read straight into expat's buffer, as the plain loader reads
// it, so that a load peaks at one copy of the file beside the tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "read/full_internal.h"

namespace {

using dendrel::read::set_file_error;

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

std::size_t pread_up_to(int fd, char *into, std::size_t length, std::size_t offset) noexcept {
  std::size_t done = 0;
  while (done < length) {
    ssize_t got = pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// The file's first bytes, up to and including its first "?>", or all of
// them when it holds none: what the encoding of a document depends on.
// Sets *length; the caller releases the bytes with g_free.
char *read_head(int fd, std::size_t *length) noexcept {
  std::size_t capacity = 4096;
  std::size_t done = 0;
  auto *head = static_cast<char *>(g_malloc(capacity));
  for (;;) {
    std::size_t got = pread_up_to(fd, head + done, capacity - done, done);
    std::size_t searched = done ? done - 1 : 0;  // "?>" may straddle the reads
    done += got;
    if (done < capacity || memmem(head + searched, done - searched, "?>", 2)) break;
    head = static_cast<char *>(g_realloc(head, capacity *= 2));
  }
  *length = done;
  return head;
}

// Judges the bytes at offset `at` as is_invalid_for_encoding() judges them
// in a document held in memory. The load kept no copy of the file, so the
// few bytes that the judgement needs are read again.
bool file_bytes_invalid(int fd, std::size_t at) noexcept {
  char bytes[4];
  std::size_t available = pread_up_to(fd, bytes, sizeof bytes, at);
  if (!available) return false;
  std::size_t head_length = 0;
  char *head = read_head(fd, &head_length);
  bool invalid = dendrel::read::is_invalid_for_encoding(head, head_length, bytes, available);
  g_free(head);
  return invalid;
}

void set_load_error(GError **error, const dendrel::read::ParseStatus &status, bool saw_element,
                    int fd, const char *path) noexcept {
  if (!error) return;
  bool bad_bytes = status.error == XML_ERROR_INVALID_TOKEN && status.byte_index >= 0 &&
                   file_bytes_invalid(fd, static_cast<std::size_t>(status.byte_index));
  dendrel::read::set_parse_error(error, status, saw_element, bad_bytes);
  char *name = g_filename_display_name(path);
  g_prefix_error(error, "%s:", name);
  g_free(name);
}

// The size is only a first guess: a file may grow while it is read, and
// some (those of /proc) report none at all, so the file is read to its end.
DendrelNode *load_reporting(int fd, off_t size, const char *path, dendrel::read::Mode mode,
                            bool positions, GError **error) noexcept {
  dendrel::read::TreeParse parse(mode, positions);
  int read_error = dendrel::read::feed_stream(parse, fd, static_cast<std::size_t>(size));
  dendrel::read::ParseStatus status;
  DendrelNode *root = parse.finish(&status);
  if (read_error) {
    dendrel_free_tree(root);
    set_file_error(error, read_error, path, "cannot read");
    return nullptr;
  }
  if (root && status.error == XML_ERROR_NONE) return root;
  set_load_error(error, status, root != nullptr, fd, path);
  dendrel_free_tree(root);
  return nullptr;
}

}  // namespace

extern "C" DendrelNode *dendrel_load_file_full(const char *path, DendrelParseFlags flags,
                                               GError **error) noexcept {
  if (!path) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT, "null path");
    return nullptr;
  }
  off_t size = 0;
  int fd = open_regular(path, &size, error);
  if (fd < 0) return nullptr;
  DendrelNode *root = load_reporting(fd, size, path, dendrel::read::mode_of(flags),
                                     dendrel::read::positions_of(flags), error);
  close(fd);
  return root;
}
