// The pull reader's input: bytes read a chunk at a time, converted where
// the document's encoding asks for it, and cut into pieces for expat.
#include "read/reader_input.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dendrel.h"
#include "read/declaration.h"
#include "read/driver.h"
#include "read/transcode.h"

namespace dendrel::read {
namespace {

// A declaration ends within its first few hundred bytes: the file loader
// decides on the encoding from 4 KiB, and so does a reader of a descriptor.
constexpr std::size_t kHeadBytes = 4096;

// Whether more bytes could change what foreign_encoding() says of the head
// of the input: no longer once a byte-order mark (or the zero bytes of
// UTF-16 or UTF-32) shows, once there is no declaration, or once the
// declaration's first "?>", where its token ends, is in. A pipe's first
// events then need not wait for 4 KiB of it.
bool head_decided(const char *data, std::size_t length) noexcept {
  if (length >= 2 && data[0] == '<' && data[1] != '?' && data[1] != '\0') return true;
  if (length < 6) return false;
  Declaration declaration = read_declaration(data, length);
  return declaration.mark != Mark::none || !declaration.present || declaration.close;
}

// How long, in milliseconds, a pipe that has nothing to read is given
// before what was read goes on without the rest: a writer that keeps up
// refills it sooner, and the pieces stay whole; one that pauses is not
// waited for.
constexpr int kPause = 1;

// How many chunks of input without a place to cut are held before they go
// to expat all the same.
constexpr std::size_t kHoldLimit = 16;

// Where a piece of the bytes read may end: before the last '<' of a
// document read in bytes of one, else after the last '>' or blank,
// never inside a run of other bytes, where expat would judge what follows
// the top element by the cut (a name cut by the end of a piece is junk
// there, where the same bytes in one piece are an invalid token further
// on). 0: nowhere yet.
std::size_t cut(const char *data, std::size_t length, bool before_tags) noexcept {
  // Before a '<', where no run of text outside a CDATA section goes on and
  // no name is cut, when the input is read in bytes of one.
  if (before_tags) {
    const void *found = memrchr(data, '<', length);
    if (found && found != data) return static_cast<std::size_t>(static_cast<const char *>(found) - data);
  }
  for (std::size_t end = length; end > 0; --end) {
    char byte = data[end - 1];
    if (byte == '>' || byte == ' ' || byte == '\t' || byte == '\n') return end;
  }
  return 0;
}

// The bytes of a character unit as expat tells the document's encoding
// from its first two bytes: a UTF-16 byte-order mark, or a zero byte, which
// no other document it reads opens with.
unsigned unit_of(const char *head) noexcept {
  auto first = static_cast<unsigned char>(head[0]), second = static_cast<unsigned char>(head[1]);
  bool utf16 = (first == 0xfe && second == 0xff) || (first == 0xff && second == 0xfe) ||
               first == 0 || second == 0;
  return utf16 ? 2 : 1;
}

}  // namespace

struct ReaderInput::Converter {
  GIConv iconv = nullptr;
  char *encoding = nullptr;
  TextPosition position;  // just past the text converted so far
  bool started = false;   // the first text, with the declaration, is out
  GError *fault = nullptr;  // met, not yet reported: the text before it goes first
};

ReaderInput::ReaderInput(int fd, bool owned, bool regular) noexcept
    : fd_(fd), owned_(owned), regular_(regular), raw_(g_string_new(nullptr)),
      pending_(g_string_new(nullptr)) {}

ReaderInput::ReaderInput(const char *data, std::size_t length) noexcept
    : data_(data), data_left_(length), memory_(true), raw_(g_string_new(nullptr)),
      pending_(g_string_new(nullptr)) {}

ReaderInput::~ReaderInput() {
  if (owned_ && fd_ >= 0) close(fd_);
  if (converter_) {
    g_iconv_close(converter_->iconv);
    g_free(converter_->encoding);
    if (converter_->fault) g_error_free(converter_->fault);
    delete converter_;
  }
  g_string_free(raw_, TRUE);
  g_string_free(pending_, TRUE);
}

bool ReaderInput::read_raw(GString *into) noexcept {
  if (at_end_) return false;
  if (!into) into = raw_;
  if (memory_) {
    std::size_t take = data_left_ < chunk_ ? data_left_ : chunk_;
    g_string_append_len(raw_, data_, static_cast<gssize>(take));
    data_ += take;
    data_left_ -= take;
    consumed_ += take;
    if (!data_left_) at_end_ = true;
    return take != 0;
  }
  std::size_t before = into->len;
  g_string_set_size(into, before + chunk_);
  for (;;) {
    if (cancel_fd_ >= 0 && !input_ready()) {
      g_string_set_size(into, before);
      read_error_ = ECANCELED;
      at_end_ = true;
      return false;
    }
    ssize_t got = ::read(fd_, into->str + before, chunk_);
    if (got > 0) {
      g_string_set_size(into, before + static_cast<std::size_t>(got));
      consumed_ += static_cast<guint64>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) read_error_ = errno;
    g_string_set_size(into, before);
    at_end_ = true;
    return false;
  }
}

bool ReaderInput::input_ready() noexcept {
  struct pollfd watched[2] = {{fd_, POLLIN, 0}, {cancel_fd_, POLLIN, 0}};
  // What was parsed goes to the reader's thread before the wait, so that
  // its events do not wait for input to come.
  if (before_wait_ && poll(watched, 2, kPause) == 0) before_wait_(before_wait_data_);
  for (;;) {
    int ready = poll(watched, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A failing poll leaves it to read() to say what is wrong.
    return ready < 0 || !(watched[1].revents & POLLIN);
  }
}

bool ReaderInput::ready_soon() noexcept {
  struct pollfd watched = {fd_, POLLIN, 0};
  int ready;
  while ((ready = poll(&watched, 1, kPause)) < 0 && errno == EINTR) {
  }
  return ready != 0;
}

std::size_t ReaderInput::size_hint() const noexcept {
  if (memory_) return data_left_;
  struct stat info;
  if (!regular_ || fstat(fd_, &info) != 0) return G_MAXSIZE;
  return static_cast<std::size_t>(info.st_size);
}

// The encoding is told from the head of the input, as the full readers tell
// it: a buffer's whole text, a file's first 4 KiB.
void ReaderInput::decide_encoding() noexcept {
  decided_ = true;
  char *encoding = nullptr;
  if (memory_) {
    encoding = foreign_encoding(data_, data_left_);
    // The whole declaration goes into the first conversion, to be blanked.
    if (encoding) {
      const void *close = memmem(data_, data_left_, "?>", 2);
      std::size_t wanted = close ? static_cast<std::size_t>(static_cast<const char *>(close) -
                                                            data_) + 2
                                 : 0;
      if (wanted > chunk_) {
        g_string_append_len(raw_, data_, static_cast<gssize>(wanted));
        data_ += wanted;
        data_left_ -= wanted;
        consumed_ += wanted;
        if (!data_left_) at_end_ = true;
      }
    }
  } else {
    while (raw_->len < kHeadBytes && !head_decided(raw_->str, raw_->len) && read_raw()) {
    }
    encoding = foreign_encoding(raw_->str, raw_->len);
  }
  if (!encoding) return;
  GIConv iconv = g_iconv_open("UTF-8", encoding);
  if (iconv == reinterpret_cast<GIConv>(-1)) {  // expat is to judge the name
    g_free(encoding);
    return;
  }
  converter_ = new Converter;
  converter_->iconv = iconv;
  converter_->encoding = encoding;
}

// Converted text keeps characters and line breaks one for one, so the
// position of a fault is counted on the converted text, as transcode()
// counts it.
void ReaderInput::convert(bool at_end) noexcept {
  if (!converter_) {
    g_string_append_len(pending_, raw_->str, static_cast<gssize>(raw_->len));
    g_string_truncate(raw_, 0);
    return;
  }
  Converter &converter = *converter_;
  std::size_t start = pending_->len;
  char *in = raw_->str;
  gsize in_left = raw_->len;
  bool flushing = false;
  bool failed = false;
  bool partial = false;
  for (;;) {
    std::size_t done = pending_->len;
    std::size_t room = in_left + in_left / 2 + 64;
    g_string_set_size(pending_, done + room);
    char *to = pending_->str + done;
    gsize out_left = room;
    gsize result = flushing ? g_iconv(converter.iconv, nullptr, nullptr, &to, &out_left)
                            : g_iconv(converter.iconv, &in, &in_left, &to, &out_left);
    int failure = errno;
    g_string_set_size(pending_, static_cast<std::size_t>(to - pending_->str));
    if (result != static_cast<gsize>(-1)) {
      if (flushing || !at_end) break;
      flushing = true;  // a stateful encoding may still owe bytes
      continue;
    }
    if (failure == E2BIG) continue;
    if (failure == EINVAL && !at_end) break;  // a character cut by the chunk: kept for the next
    failed = true;
    partial = failure == EINVAL;
    break;
  }
  g_string_erase(raw_, 0, static_cast<gssize>(in - raw_->str));
  // Counted before the blanking, as transcode() counts: the line ends that
  // a declaration holds inside its encoding pseudo-attribute are still line
  // ends of the document.
  converter.position.advance(pending_->str + start, pending_->len - start);
  if (!converter.started && pending_->len > start) {
    converter.started = true;
    blank_declared_encoding(pending_->str + start, pending_->len - start);
  }
  if (failed) {
    set_conversion_error(&converter.fault, converter.position, partial, converter.encoding);
    finished_ = true;
  }
}

bool ReaderInput::report_fault(GError **error) noexcept {
  if (!converter_ || !converter_->fault) return false;
  g_propagate_error(error, converter_->fault);
  converter_->fault = nullptr;
  return true;
}

bool ReaderInput::next_piece(Piece *piece, GError **error) noexcept {
  *piece = Piece{};
  if (handed_) {
    g_string_erase(pending_, 0, static_cast<gssize>(handed_));
    handed_ = 0;
  }
  // A fault waits until the text before it is all handed over.
  if (!pending_->len && report_fault(error)) return false;
  if (!decided_) decide_encoding();
  bool wanting = false;  // what is pending cannot be handed over alone
  for (;;) {
    if (!finished_ && (raw_->len || wanting || pending_->len < chunk_)) {
      // Bytes that need no conversion are read where expat takes them.
      bool direct = !converter_ && !memory_ && !raw_->len;
      bool more = wanting || pending_->len < chunk_;
      // A pipe that has nothing for now is not waited on while there is
      // something to hand over.
      if (more && !wanting && may_wait() && (pending_->len || raw_->len) && !ready_soon())
        more = false;
      if (more) read_raw(direct ? pending_ : nullptr);
      if (read_error_) return false;  // the caller names the source
      convert(at_end_);
    }
    bool fault = converter_ && converter_->fault;
    if (fault && !pending_->len) {
      report_fault(error);
      return false;
    }
    if (!fault && (finished_ || (at_end_ && !raw_->len))) {
      finished_ = true;
      piece->final = true;
      piece->length = pending_->len;
    } else if (!pending_->len) {
      wanting = true;
      continue;
    } else if (fault) {
      // A converter's fault waits for the text before it, handed over whole.
      piece->length = pending_->len;
    } else {
      // Never between a CR and what follows it: expat counts a CR LF cut in
      // two outside the top element as two line ends. What is left waits
      // for the next read.
      if (!unit_ && pending_->len < 2) {  // the unit is told from two bytes
        wanting = true;
        continue;
      }
      if (!unit_) unit_ = unit_of(pending_->str);
      piece->length = cut(pending_->str, pending_->len, unit_ == 1);
      // A pipe that has nothing more for now: what there is goes, up to its
      // last '>' or blank, so that its events come before the writer
      // writes more.
      if (unit_ == 1 && piece->length < pending_->len && may_wait() && !at_end_ && !ready_soon()) {
        std::size_t all = cut(pending_->str, pending_->len, false);
        if (all > piece->length) piece->length = all;
      }
      if (!piece->length && pending_->len >= kHoldLimit * chunk_)
        piece->length = piece_length(pending_->str, pending_->len);
      if (piece->length && pending_->str[piece->length - 1] == '\r') --piece->length;
      piece->length = whole_units(piece->length);
      if (unit_ == 2 && piece->length >= 2) {  // nor after a CR in UTF-16
        const char *last = pending_->str + piece->length - 2;
        if ((last[0] == '\r' && last[1] == '\0') || (last[0] == '\0' && last[1] == '\r'))
          piece->length -= 2;
      }
      // A cut that the rules above took back to nothing (a '>' alone at the
      // start, then no place to cut) must not hold the input for ever: past
      // the limit it goes as the full readers would cut it.
      if (!piece->length && pending_->len >= kHoldLimit * chunk_) {
        piece->length = piece_length(pending_->str, pending_->len);
        piece->length = whole_units(piece->length);
      }
      wanting = !piece->length;
      if (wanting) continue;
    }
    // expat takes a piece's length as an int: more than a full reader's
    // largest piece (a declaration of gigabytes, converted whole) goes in
    // several, the rest at the next call.
    if (piece->length > kMaxPiece) {
      piece->length = piece_length(pending_->str, kMaxPiece);
      if (!unit_) unit_ = unit_of(pending_->str);
      piece->length = whole_units(piece->length);
      piece->final = false;
    }
    piece->data = pending_->str;
    piece->clean_end = ends_cleanly(*piece);
    handed_ = piece->length;
    handed_total_ += piece->length;
    head_.keep(piece->data, piece->length);
    return true;
  }
}

// No cut falls inside "<![CDATA[" (each rule cuts before a '<', after a
// '>' or blank, or where no '<' is near), so each opening is seen whole; a
// "]]>" cut in two is missed, which only leaves a section open for longer
// than it is. UTF-16 is not looked into: its pieces never end cleanly.
bool ReaderInput::ends_cleanly(const Piece &piece) noexcept {
  static constexpr char kOpen[] = "<![CDATA[";
  static constexpr char kClose[] = "]]>";
  if (unit_ != 1) return false;
  const char *data = piece.data, *end = data + piece.length;
  const char *last_open = nullptr, *last_close = nullptr;
  // By the '[' after "<!", rare in most documents, where memchr runs at
  // memory's pace and memmem would not.
  for (const char *at = data; at < end;) {
    const void *found = std::memchr(at, '[', static_cast<std::size_t>(end - at));
    if (!found) break;
    const char *bracket = static_cast<const char *>(found);
    if (bracket - data >= 2 && static_cast<std::size_t>(end - bracket) >= sizeof kOpen - 3 &&
        std::memcmp(bracket - 2, kOpen, sizeof kOpen - 1) == 0)
      last_open = bracket - 2;
    at = bracket + 1;
  }
  if (cdata_open_ || last_open) {
    const char *from = last_open ? last_open : data;
    for (const char *at = from; at < end;) {
      const void *found = memmem(at, static_cast<std::size_t>(end - at), kClose, sizeof kClose - 1);
      if (!found) break;
      last_close = static_cast<const char *>(found);
      at = last_close + 1;
    }
    cdata_open_ = !last_close;
  }
  // expat holds a ']' at the end of a piece, which may begin "]]>", and
  // reports it apart from the text before it.
  return !piece.final && !cdata_open_ && piece.length && piece.length < pending_->len &&
         pending_->str[piece.length] == '<' && pending_->str[piece.length - 1] != ']';
}

bool ReaderInput::converter_fault_in_rest(GError **error) noexcept {
  if (!converter_) return false;
  while (!converter_->fault && !finished_) {
    g_string_truncate(pending_, 0);
    handed_ = 0;
    read_raw();
    if (read_error_) return false;
    convert(at_end_);
    if (at_end_ && !raw_->len) break;
  }
  return report_fault(error);
}

// The head may still lack the end of the declaration when the pieces were
// small: the bytes already read that follow complete it, as they do for
// the full readers, which hold more of the input at once.
const DocumentHead &ReaderInput::head() noexcept {
  if (head_.complete()) return head_;
  head_.keep(pending_->str + handed_, pending_->len - handed_);
  if (converter_) return head_;
  head_.keep(raw_->str, raw_->len);
  if (memory_) head_.keep(data_, data_left_);
  // A file is read on for it (a pipe is not: that could wait).
  while (regular_ && !head_.complete() && !at_end_) {
    std::size_t before = raw_->len;
    if (!read_raw()) break;
    head_.keep(raw_->str + before, raw_->len - before);
  }
  return head_;
}

std::size_t ReaderInput::bytes_after(char *into, std::size_t length) noexcept {
  std::size_t count = 0;
  auto take = [&](const char *bytes, std::size_t available) {
    std::size_t part = available < length - count ? available : length - count;
    std::memcpy(into + count, bytes, part);
    count += part;
  };
  take(pending_->str + handed_, pending_->len - handed_);
  if (converter_) return count;  // converted text: all of it went to expat
  take(raw_->str, raw_->len);
  if (memory_) take(data_, data_left_);
  if (count < length && regular_ && !at_end_) {
    std::size_t before = raw_->len;
    read_raw();
    take(raw_->str + before, raw_->len - before);
  }
  return count;
}

}  // namespace dendrel::read
