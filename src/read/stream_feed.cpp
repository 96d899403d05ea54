// Feeding a parse from a descriptor read to its end, straight into expat's
// own buffer, so that a load holds one copy of the document, not three.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "read/full_internal.h"

namespace dendrel::read {
namespace {

// How much a window grows at least when the file holds more than its size
// said (a file that grows while it is read, or one of /proc that says 0).
constexpr std::size_t kMinGrowth = std::size_t{1} << 16;

class Reader {
 public:
  explicit Reader(int fd) noexcept : fd_(fd) {}

  // Reads into `into` until length bytes have come or the file ends;
  // returns how many came. A failure is kept for error().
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
    total_ += done;
    return done;
  }

  // Whether at least one byte follows; if so it is stored in *byte.
  bool has_more(char *byte) noexcept { return read_up_to(byte, 1) == 1; }

  // Reads what is left, only to learn whether the reads succeed: a failed
  // read anywhere in the file is reported as such, whatever expat made of
  // the bytes before it.
  void drain() noexcept {
    char scrap[1 << 14];
    while (!at_end_ && !error_) read_up_to(scrap, sizeof scrap);
  }

  int error() const noexcept { return error_; }
  std::size_t total() const noexcept { return total_; }

 private:
  int fd_;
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
  ~Carry() { g_free(data_); }

  void assign(const char *bytes, std::size_t length, char last) noexcept {
    if (length + 1 > capacity_) {
      g_free(data_);
      capacity_ = length + 1;
      data_ = static_cast<char *>(g_malloc(capacity_));
    }
    std::memcpy(data_, bytes, length);
    data_[length] = last;
    length_ = length + 1;
  }

  // Copies the bytes to `into` and forgets them; returns how many.
  std::size_t move_to(char *into) noexcept {
    if (length_) std::memcpy(into, data_, length_);
    std::size_t moved = length_;
    length_ = 0;
    return moved;
  }

  std::size_t length() const noexcept { return length_; }

 private:
  char *data_ = nullptr;
  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
};

std::size_t at_most_a_piece(std::size_t length) noexcept {
  return length < kMaxPiece ? length : kMaxPiece;
}

}  // namespace

// Each window holds the bytes that feed() would hand expat as one piece:
// kMaxPiece of them, cut before a '<', while more than kMaxPiece remain, and
// all the rest as the final piece. A window smaller than kMaxPiece, sized
// from the file's stated size, is only ever the final one; if the file turns
// out longer, its bytes are carried into a larger window and nothing is cut.
int feed_stream(TreeParse &parse, int fd, std::size_t size_hint) noexcept {
  Reader reader(fd);
  Carry carry;
  std::size_t window = at_most_a_piece(size_hint);
  for (;;) {
    char *room = parse.room(window);
    if (!room) break;
    std::size_t filled = carry.move_to(room);
    filled += reader.read_up_to(room + filled, window - filled);
    char next = 0;
    if (reader.error()) break;
    if (filled < window || !reader.has_more(&next)) {
      if (!reader.error()) parse.parse_room(filled, true);
      break;
    }
    if (window < kMaxPiece) {  // the file is longer than it said
      carry.assign(room, filled, next);
      std::size_t grown = 2 * window > kMinGrowth ? 2 * window : kMinGrowth;
      window = at_most_a_piece(grown > carry.length() ? grown : carry.length());
      continue;
    }
    std::size_t piece = piece_length(room, window);
    carry.assign(room + piece, window - piece, next);
    if (!parse.parse_room(piece, false)) break;
    std::size_t expected = size_hint > reader.total() ? size_hint - reader.total() : 0;
    window = at_most_a_piece(carry.length() + expected);
  }
  reader.drain();
  return reader.error();
}

}  // namespace dendrel::read
