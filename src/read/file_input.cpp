// Opening a regular file and feeding its bytes to a parse.
#include "read/file_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dendrel::read {
namespace {

// How much a window grows at least when the file holds more than its size
// said (a file that grows while it is read, or one of /proc that says 0).
constexpr std::size_t kMinGrowth = std::size_t{1} << 16;

// The file's bytes in order, each byte once, and the head of the document
// kept on the way.
class Reader {
 public:
  Reader(int fd, DocumentHead *head) noexcept : fd_(fd), head_(head) {}

  // Reads into `into` until length bytes have come or the file ends;
  // returns how many came. A failure is kept for error(). One read returns
  // at most about 2 GiB and may be cut short by a signal, hence the loop.
  std::size_t read_up_to(char *into, std::size_t length) noexcept {
    std::size_t done = 0;
    while (done < length && !at_end_ && !error_) {
      ssize_t got = ::read(fd_, into + done, length - done);
      if (got > 0)
        done += static_cast<std::size_t>(got);
      else if (got == 0)
        at_end_ = true;
      else if (errno != EINTR)
        error_ = errno;
    }
    if (head_) head_->keep(into, done);
    total_ += done;
    return done;
  }

  // Whether at least one byte follows; if so it is stored in *byte.
  bool has_more(char *byte) noexcept { return read_up_to(byte, 1) == 1; }

  // Reads what is left, only to learn whether the reads succeed: a failed
  // read anywhere in the file is reported as such, whatever expat made of
  // the bytes before it. The head goes on being kept only while it is
  // still wanted.
  void drain(bool keep_head) noexcept {
    if (!keep_head || (head_ && head_->complete())) head_ = nullptr;
    char scrap[1 << 14];
    while (!at_end_ && !error_) read_up_to(scrap, sizeof scrap);
  }

  int error() const noexcept { return error_; }
  std::size_t total() const noexcept { return total_; }

 private:
  int fd_;
  DocumentHead *head_;
  bool at_end_ = false;
  int error_ = 0;
  std::size_t total_ = 0;
};

// Bytes read from the file but not yet handed to expat: the part of a
// window past the place where it was cut, or a whole window that turned out
// too small. Kept outside expat, whose buffer keeps only what it was given.
class Carry {
 public:
  Carry() = default;
  Carry(const Carry &) = delete;
  Carry &operator=(const Carry &) = delete;
  ~Carry() {
    if (bytes_) g_string_free(bytes_, TRUE);
  }

  void assign(const char *bytes, std::size_t length) noexcept {
    if (!bytes_) bytes_ = g_string_sized_new(length + 1);
    g_string_truncate(bytes_, 0);
    g_string_append_len(bytes_, bytes, static_cast<gssize>(length));
  }
  void add(char byte) noexcept { g_string_append_c(bytes_, byte); }

  // Copies the bytes to `into` and forgets them; returns how many.
  std::size_t move_to(char *into) noexcept {
    std::size_t moved = length();
    if (moved) std::memcpy(into, bytes_->str, moved);
    if (bytes_) g_string_truncate(bytes_, 0);
    return moved;
  }

  std::size_t length() const noexcept { return bytes_ ? bytes_->len : 0; }

  // Copies up to length of the first bytes to `into`; returns how many.
  std::size_t copy_start(char *into, std::size_t length) const noexcept {
    std::size_t count = this->length() < length ? this->length() : length;
    if (count) std::memcpy(into, bytes_->str, count);
    return count;
  }

 private:
  GString *bytes_ = nullptr;
};

}  // namespace

// O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type
// is then taken from the descriptor itself, so no rename in between can
// swap the file examined for another.
InputFile open_input_file(const char *path) noexcept {
  InputFile file;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    file.fault = OpenFault::cannot_open;
    file.error = errno;
    return file;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    file.fault = OpenFault::cannot_examine;
    file.error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    file.fault = OpenFault::is_directory;
  } else if (!S_ISREG(info.st_mode)) {
    file.fault = OpenFault::not_regular;
  }
  if (file.fault != OpenFault::none) {
    close(fd);
    return file;
  }
  // Reads then behave as on a descriptor opened without the flag.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file.fd = fd;
  file.size = static_cast<std::size_t>(info.st_size);
  return file;
}

// Each window holds the bytes that feed() would hand expat as one piece:
// piece_size() of them, cut before a '<', while more remain, and all the
// rest as the final piece. A window smaller than a piece, sized from the
// file's stated size, is only ever the final one; if a whole_file read
// finds the file longer, its bytes are carried into a larger window and
// nothing is cut.
FileFeed feed_file(TreeParse &parse, int fd, std::size_t size, FileExtent extent,
                   DocumentHead *head) noexcept {
  const bool whole = extent == FileExtent::whole_file;
  const std::size_t piece_size = parse.piece_size();
  Reader reader(fd, head);
  Carry carry;
  FileFeed result;
  std::size_t window = size < piece_size ? size : piece_size;
  for (;;) {
    char *room = parse.room(window);
    if (!room) break;
    std::size_t filled = carry.move_to(room);
    filled += reader.read_up_to(room + filled, window - filled);
    if (reader.error()) break;
    bool last = false;
    char next = 0;
    if (!whole) {
      if (filled < window) {
        result.complete = false;
        break;
      }
      last = reader.total() == size;
    } else {
      last = filled < window || !reader.has_more(&next);
      if (reader.error()) break;
    }
    if (!whole) {
      if (const void *zero = std::memchr(room, 0, filled)) {
        parse.parse_room(static_cast<std::size_t>(static_cast<const char *>(zero) - room), true);
        break;
      }
    }
    if (last) {
      parse.parse_room(filled, true);
      break;
    }
    if (window < piece_size) {  // only whole_file: the file is longer than it said
      carry.assign(room, filled);
      carry.add(next);
      std::size_t grown = 2 * window > kMinGrowth ? 2 * window : kMinGrowth;
      if (grown < carry.length()) grown = carry.length();
      window = grown < piece_size ? grown : piece_size;
      continue;
    }
    std::size_t piece = piece_length(room, window);
    carry.assign(room + piece, window - piece);
    if (whole) carry.add(next);
    if (!parse.parse_room(piece, false)) break;
    std::size_t expected = size > reader.total() ? size - reader.total() : 0;
    std::size_t wanted = carry.length() + expected;
    window = wanted < piece_size ? wanted : piece_size;
  }
  if (whole) {
    bool judged = parse.error() == XML_ERROR_INVALID_TOKEN;
    if (judged) {
      result.after_length = carry.copy_start(result.after, sizeof result.after);
      result.after_length += reader.read_up_to(result.after + result.after_length,
                                               sizeof result.after - result.after_length);
    }
    reader.drain(judged);
  }
  result.read_error = reader.error();
  return result;
}

std::size_t peek_file(int fd, char *into, std::size_t length) noexcept {
  Reader reader(fd, nullptr);
  std::size_t got = reader.read_up_to(into, length);
  lseek(fd, 0, SEEK_SET);
  return got;
}

int read_whole_file(int fd, std::size_t size, char **data, std::size_t *length) noexcept {
  *data = nullptr;
  *length = 0;
  Reader reader(fd, nullptr);
  // One byte beyond the stated size shows at once whether the file holds
  // more than it said. Refused sizes are failures to report, not aborts:
  // the size is the file's, and the file is outside input.
  std::size_t capacity = size >= kMinGrowth ? size + 1 : kMinGrowth;
  if (capacity < size) return ENOMEM;
  auto *bytes = static_cast<char *>(g_try_malloc(capacity));
  if (!bytes) return ENOMEM;
  std::size_t filled = 0;
  for (;;) {
    filled += reader.read_up_to(bytes + filled, capacity - filled);
    if (filled < capacity || reader.error()) break;
    std::size_t grown = capacity * 2;
    void *more = grown > capacity ? g_try_realloc(bytes, grown) : nullptr;
    if (!more) {
      g_free(bytes);
      return ENOMEM;
    }
    bytes = static_cast<char *>(more);
    capacity = grown;
  }
  if (int error = reader.error()) {
    g_free(bytes);
    return error;
  }
  *data = bytes;
  *length = filled;
  return 0;
}

}  // namespace dendrel::read
