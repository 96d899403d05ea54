// Where a pull reader's bytes come from, and the pieces in which they go to
// expat: read as they come, converted to UTF-8 through iconv for the
// encodings expat does not read itself, and cut where a piece may end.
// Never installed.
#ifndef DENDREL_READ_READER_INPUT_H
#define DENDREL_READ_READER_INPUT_H

#include <glib.h>

#include <cstddef>

#include "read/encoding_check.h"

namespace dendrel::read {

// One piece for expat: valid until the next call on the input.
struct Piece {
  const char *data = nullptr;
  std::size_t length = 0;
  bool final = false;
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

  // How many bytes of input were consumed, before any conversion.
  guint64 consumed() const noexcept { return consumed_; }

  // Tests read in chunks of a few bytes, so that every cut a document can
  // have is met on small ones; before the first piece.
  void set_chunk(std::size_t chunk) noexcept { chunk_ = chunk ? chunk : 1; }

  // Reading failed (errno), as opposed to the document or its encoding.
  int read_error() const noexcept { return read_error_; }

 private:
  struct Converter;

  // Appends raw input to `raw_`: up to kReaderChunk from the source; false
  // at the end of input (or on a read error).
  bool read_raw() noexcept;
  // Moves raw input into `pending_`, converting it when a converter is set;
  // a fault of the converter is kept for report_fault().
  void convert(bool at_end) noexcept;
  // Hands over a converter's fault met earlier: false when there is none.
  bool report_fault(GError **error) noexcept;
  void decide_encoding() noexcept;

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
  guint64 consumed_ = 0;

  GString *raw_;      // read, not yet converted (or passed on)
  GString *pending_;  // for expat, not yet handed over; its first `handed_`
                      // bytes were the last piece
  std::size_t handed_ = 0;
  guint64 handed_total_ = 0;  // bytes handed to expat so far
  unsigned unit_ = 0;         // bytes of a character unit for expat; 0: not known yet
  Converter *converter_ = nullptr;
  DocumentHead head_;
};

}  // namespace dendrel::read

#endif
