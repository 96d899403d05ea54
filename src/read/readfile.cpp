// The file reader: the one place of the reading side that touches the file
// system, and the only one that reports anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "read/parse_internal.h"

namespace dendrel::read {
namespace {

constexpr char kReaderName[] = "dendrel_readfile";

void log_failure(const char *format, const char *path) noexcept {
  g_log(nullptr, G_LOG_LEVEL_DEBUG, format, kReaderName, path);
}

// Opens path for reading if it names a regular file and stores its size;
// returns the descriptor, or -1 after logging why not. O_NONBLOCK keeps the
// open of a FIFO from waiting for a writer before the type test rejects it.
int open_regular_file(const char *path, off_t *size) noexcept {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    log_failure("%s: Error opening file '%s'\n", path);
    return -1;
  }
  struct stat info;
  if (stat(path, &info) != 0) {
    log_failure("%s: Error failed to stat '%s'\n", path);
    close(fd);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    log_failure("%s: Error is not a file '%s'\n", path);
    close(fd);
    return -1;
  }
  // Reads then behave as on a descriptor opened without the flag.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *size = info.st_size;
  return fd;
}

// One read returns at most about 2 GiB and may be cut short by a signal, so
// read until all has arrived; false when the file ends early or fails.
bool read_exactly(int fd, char *into, std::size_t length, off_t offset) noexcept {
  while (length > 0) {
    ssize_t got = pread(fd, into, length, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    length -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

// Reads the file's bytes straight into expat's buffer, a piece at a time,
// so that the load holds no second copy of the document. The document ends
// at the first zero byte. A file that yields fewer bytes than its size gives
// no tree, as nothing can be said of what is missing.
DendrelNode *parse_file(int fd, off_t size, Mode mode) noexcept {
  TreeParse parse(mode);
  auto remaining = static_cast<std::size_t>(size);
  off_t offset = 0;
  for (;;) {
    std::size_t wanted = remaining < kMaxPiece ? remaining : kMaxPiece;
    char *room = parse.room(wanted);
    if (!room) break;
    if (!read_exactly(fd, room, wanted, offset)) return nullptr;
    bool final = wanted == remaining;
    std::size_t piece = wanted;
    if (const void *zero = std::memchr(room, 0, wanted)) {
      piece = static_cast<std::size_t>(static_cast<const char *>(zero) - room);
      final = true;
    } else if (!final) {
      piece = piece_length(room, wanted);
    }
    if (!parse.parse_room(piece, final) || final) break;
    offset += static_cast<off_t>(piece);
    remaining -= piece;
  }
  return parse.finish(nullptr);
}

}  // namespace

DendrelNode *dendrel_readfile(const char *path, Mode mode) noexcept {
  if (!path) return nullptr;
  off_t size = 0;
  int fd = open_regular_file(path, &size);
  if (fd < 0) return nullptr;
  DendrelNode *root = parse_file(fd, size, mode);
  close(fd);
  return root;
}

}  // namespace dendrel::read
