// The reading entry points as the library calls them inside, each with the
// size of the pieces its parse hands expat as a parameter (kMaxPiece for
// the public functions, a few bytes in the tests that run the code for
// documents fed in several pieces) and the use of a second thread (the
// default for the public functions; tests force either way). Never
// installed.
#ifndef DENDREL_READ_LOADERS_H
#define DENDREL_READ_LOADERS_H

#include <cstddef>

#include "read/driver.h"

namespace dendrel::read {

// dendrel_load_file(_no_ns): the tree of the regular file at path, or null;
// failures to open or examine the file are logged at debug level.
DendrelNode *read_file(const char *path, Mode mode, std::size_t piece_size = kMaxPiece,
                       const ReadOptions &options = ReadOptions{}) noexcept;

// dendrel_parse_data: parses length bytes at data (only read) and returns
// the root of a new tree; when expat rejects the input or it holds no
// element, the partial tree is released, null returned and error set, if not
// null, to a DENDREL_ERROR whose message is "LINE:COLUMN: expat's
// description".
DendrelNode *parse_reporting(const char *data, std::size_t length, Mode mode, GError **error,
                             std::size_t piece_size = kMaxPiece,
                             const ReadOptions &options = ReadOptions{}) noexcept;

// As parse_reporting(), for a document in any encoding that iconv converts
// (read/transcode.h); the encodings expat reads itself go straight to it.
DendrelNode *parse_any_encoding(const char *data, std::size_t length, Mode mode,
                                const ReadOptions &options, GError **error) noexcept;

// dendrel_load_file_full for a path that is not null: the same for the
// whole of the regular file at path, with the file's own faults in
// G_FILE_ERROR.
DendrelNode *load_reporting(const char *path, Mode mode, GError **error,
                            std::size_t piece_size = kMaxPiece,
                            const ReadOptions &options = ReadOptions{}) noexcept;

}  // namespace dendrel::read

#endif
