// Where a pull reader's bytes come from, and the pieces in which they go to
// expat: read as they come, converted to UTF-8 through iconv for the
// encodings expat does not read itself, and cut where a piece may end.
// Never installed.
#ifndef DENDREL_READ_READER_INPUT_H
#define DENDREL_READ_READER_INPUT_H

#include <glib.h>

#include <atomic>
#include <cstddef>

#include "read/encoding_check.h"

namespace dendrel::read {

// One piece for expat: valid until the next call on the input.
struct Piece {
  const char *data = nullptr;
  std::size_t length = 0;
  bool final = false;
  // The piece ends right before a '<' outside any CDATA section, where no
  // run of character data goes on: the builder then need not join the
  // piece's last run of text with the next piece's first.
  bool clean_end = false;
};

// The bytes that a piece of new input is read in: enough that expat's
// per-call cost vanishes, small beside the memory the reader is meant for.
inline constexpr std::size_t kReaderChunk = std::size_t{1} << 18;

class ReaderInput {
 public:
  // Bytes of a descriptor, read from its current offset to its end. The
  // descriptor is closed at the end when owned. regular: fd names a regular
  // file, where reading a few bytes more never waits.
  ReaderInput(int fd, bool owned, bool regular) noexcept;
  // Bytes in the caller's memory, which must outlive the input.
  ReaderInput(const char *data, std::size_t length) noexcept;
  ~ReaderInput();
  ReaderInput(const ReaderInput &) = delete;
  ReaderInput &operator=(const ReaderInput &) = delete;

  // The next piece for expat, or false with error set when reading or
  // converting failed (the converted bytes before the fault come first, as
  // a piece of their own). The pieces are cut as piece_length() cuts them,
  // so that expat sees what it would see of the same bytes in one call.
  bool next_piece(Piece *piece, GError **error) noexcept;

  // After expat stopped on a document that the encoding's converter may
  // still find fault with later on: converts the rest, keeping nothing, and
  // sets error to the converter's fault if there is one. The full readers
  // convert a document whole before they parse it, so that fault is the
  // one they report. False when the rest converts cleanly (or there is no
  // converter), error untouched.
  bool converter_fault_in_rest(GError **error) noexcept;

  // The document's first bytes as expat was given them, with those read
  // after them up to the end of the declaration; for judging what expat
  // stopped on, once it has.
  const DocumentHead &head() noexcept;

  // Up to `length` of the bytes that follow the last piece, for judging
  // what expat stopped on; reads more only where that cannot wait.
  std::size_t bytes_after(char *into, std::size_t length) noexcept;

  // How many bytes of input were consumed, before any conversion; asked
  // from the reader's thread while its helper reads.
  guint64 consumed() const noexcept { return consumed_.load(std::memory_order_relaxed); }

  // About how many bytes are still to come: a file's size, what is left in
  // memory, or G_MAXSIZE for a pipe or socket.
  std::size_t size_hint() const noexcept;

  // A descriptor that becomes readable when reading is to stop: a read of
  // input that may wait (a pipe, a socket) then fails with ECANCELED.
  void set_cancel(int fd) noexcept { cancel_fd_ = fd; }
  // Whether reading may wait for a writer.
  bool may_wait() const noexcept { return !memory_ && !regular_; }
  // Called, with data, before a read of input that may wait (with the
  // cancel descriptor set) waits, when nothing is there to read.
  void set_before_wait(void (*hook)(void *), void *data) noexcept {
    before_wait_ = hook;
    before_wait_data_ = data;
  }

  // Tests read in chunks of a few bytes, so that every cut a document can
  // have is met on small ones; before the first piece.
  void set_chunk(std::size_t chunk) noexcept { chunk_ = chunk ? chunk : 1; }

  // Reading failed (errno), as opposed to the document or its encoding.
  int read_error() const noexcept { return read_error_; }

 private:
  struct Converter;

  // Appends raw input to into (`raw_` when null): up to kReaderChunk from
  // the source; false at the end of input (or on a read error).
  bool read_raw(GString *into = nullptr) noexcept;
  // Waits until fd_ can be read or the cancel descriptor says to stop:
  // false for the latter.
  bool input_ready() noexcept;
  // Whether fd_ has bytes to read (or its end) now, or within a pause.
  bool ready_soon() noexcept;
  // Moves raw input into `pending_`, converting it when a converter is set;
  // a fault of the converter is kept for report_fault().
  void convert(bool at_end) noexcept;
  // Hands over a converter's fault met earlier: false when there is none.
  bool report_fault(GError **error) noexcept;
  void decide_encoding() noexcept;
  // Whether the piece about to be handed over ends cleanly (Piece::clean_end),
  // keeping track of CDATA sections.
  bool ends_cleanly(const Piece &piece) noexcept;
  // length, less a byte where it would cut a UTF-16 unit in two: expat
  // would count the halves apart in a position.
  std::size_t whole_units(std::size_t length) const noexcept {
    return unit_ == 2 && (handed_total_ + length) % 2 ? length - 1 : length;
  }

  std::size_t chunk_ = kReaderChunk;
  int fd_ = -1;
  bool owned_ = false;
  bool regular_ = false;
  const char *data_ = nullptr;  // memory input: the rest not yet taken
  std::size_t data_left_ = 0;
  bool memory_ = false;
  bool at_end_ = false;
  bool decided_ = false;
  bool finished_ = false;
  int read_error_ = 0;
  int cancel_fd_ = -1;
  void (*before_wait_)(void *) = nullptr;
  void *before_wait_data_ = nullptr;
  std::atomic<guint64> consumed_{0};

  GString *raw_;      // read, not yet converted (or passed on)
  GString *pending_;  // for expat, not yet handed over; its first `handed_`
                      // bytes were the last piece
  std::size_t handed_ = 0;
  // A CDATA section may be open at the end of the pieces handed so far, as
  // far as their bytes tell ("<![CDATA[" in a comment counts too).
  bool cdata_open_ = false;
  guint64 handed_total_ = 0;  // bytes handed to expat so far
  unsigned unit_ = 0;         // bytes of a character unit for expat; 0: not known yet
  Converter *converter_ = nullptr;
  DocumentHead head_;
};

}  // namespace dendrel::read

#endif
