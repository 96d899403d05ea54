// The one road from a file to the parse driver, for every loader: the file
// is opened once, examined on its descriptor and read with one retrying
// loop straight into expat's buffer, so that a load holds one copy of it.
// Never installed.
#ifndef DENDREL_READ_FILE_INPUT_H
#define DENDREL_READ_FILE_INPUT_H

#include <cstddef>

#include "read/driver.h"
#include "read/encoding_check.h"

namespace dendrel::read {

// Why a file was not opened for reading.
enum class OpenFault {
  none,
  cannot_open,     // open() failed; error holds its errno
  cannot_examine,  // fstat() failed; error holds its errno
  is_directory,
  not_regular,  // a FIFO, device or socket
};

// A regular file opened for reading (fd, to be closed by the caller, and
// the size fstat gave), or the fault that kept it from being one (fd -1).
struct InputFile {
  int fd = -1;
  std::size_t size = 0;
  OpenFault fault = OpenFault::none;
  int error = 0;
};

// Opens path, which is not null, if it names a regular file.
InputFile open_input_file(const char *path) noexcept;

// What a loader takes the document in a file to be.
enum class FileExtent {
  // The specified loaders: the first `size` bytes, as far as the first zero
  // byte; a file that yields fewer than its size gives no document.
  stated_size,
  // The full loader: every byte to the end of the file, whatever its size
  // said, so that a file that grows while it is read, or one of /proc that
  // says 0, is read whole; read to its end even after expat has stopped, so
  // that a failed read is always seen.
  whole_file,
};

// How reading a file into a parse ended.
struct FileFeed {
  int read_error = 0;    // errno of a read that failed, 0 if none did
  bool complete = true;  // false when a stated_size file yielded too few bytes
  // whole_file: the first bytes of the file after those handed to expat,
  // up to four, for judging the bytes expat stopped on when it held only
  // the start of a character.
  char after[4] = {};
  std::size_t after_length = 0;
};

// Reads the file of descriptor fd, at its start, into parse and parses its
// bytes exactly as TreeParse::feed() parses the same bytes held in memory,
// pieces and final piece included. size is the size fstat gave. head, when
// not null, receives the document's first bytes (see DocumentHead).
FileFeed feed_file(TreeParse &parse, int fd, std::size_t size, FileExtent extent,
                   DocumentHead *head) noexcept;

// Up to length of the file's first bytes, read into `into` through the same
// loop as feed_file(); the descriptor is then back at the file's start, for
// feed_file(). Returns how many came (a failure shows as fewer: feed_file()
// meets it again and reports it).
std::size_t peek_file(int fd, char *into, std::size_t length) noexcept;

// The whole file of descriptor fd, from its start to its end, whatever its
// stated size said, into a new buffer: *data (released with g_free) and
// *length; for a document that must be converted whole before it is parsed.
// size is the size fstat gave. Returns 0, the errno of a read that failed,
// or ENOMEM when no buffer for the file could be had; *data is then null.
int read_whole_file(int fd, std::size_t size, char **data, std::size_t *length) noexcept;

}  // namespace dendrel::read

#endif
