// dendrel_parse_data: a buffer of explicit length, with errors reported.
#include <cstring>

#include "read/faithful_read.h"
#include "read/loaders.h"
#include "read/errors.h"
#include "read/flags.h"
#include "read/transcode.h"

namespace dendrel::read {

// Turns the caller's bytes into a tree the caller owns, or returns null with the error set. The
// three exported functions differ only in the optional arguments they pass to parse_data, which
// checks them, settles the size and builds the options. parse_any_encoding then picks the route:
// the faithful parser, expat on the bytes as given, or expat on a transcoded copy. Both expat
// routes end in parse_reporting, which never hands out a partial tree.
DendrelNode *parse_reporting(const char *data, std::size_t length, Mode mode, GError **error,
                             std::size_t piece_size, const ReadOptions &options) noexcept {
  ParseStatus status;
  DendrelNode *root = parse_buffer(data, length, mode, &status, piece_size, options);
  // Both tests are needed: parse_buffer also returns a root for a document expat rejected, holding
  // what was built until it stopped.
  if (root && status.error == XML_ERROR_NONE) return root;
  set_parse_error(error, status, root != nullptr, data, length);
  dendrel_free_tree(root);
  return nullptr;
}

DendrelNode *parse_any_encoding(const char *data, std::size_t length, Mode mode,
                                const ReadOptions &options, GError **error) noexcept {
  // The faithful route gets the untouched bytes, before any look at their encoding.
  if (options.faithful) return parse_faithful(data, length, mode, options, error);
  char *encoding = foreign_encoding(data, length);
  if (!encoding) return parse_reporting(data, length, mode, error, kMaxPiece, options);
  char *text = nullptr;
  std::size_t text_length = 0;
  Transcoded transcoded = transcode(data, length, encoding, &text, &text_length, error);
  g_free(encoding);
  // Losses are zeroed again here, so a failed call reports no counts along with its null result.
  if (transcoded == Transcoded::failed) {
    if (options.losses) *options.losses = DendrelLosses{};
    return nullptr;
  }
  // With an unknown encoding expat gets the original bytes, and its verdict becomes the result.
  if (transcoded == Transcoded::unknown) return parse_reporting(data, length, mode, error, kMaxPiece, options);
  DendrelNode *root = parse_reporting(text, text_length, mode, error, kMaxPiece, options);
  // Freed only now because parse_reporting also reads the text when it describes an error.
  g_free(text);
  return root;
}

}  // namespace dendrel::read

namespace {

DendrelNode *parse_data(const char *data, gssize length, DendrelParseFlags flags,
                        DendrelLosses *losses, GError **error,
                        DendrelProgressFunc progress = nullptr,
                        gpointer user_data = nullptr) noexcept {
  if (losses) *losses = DendrelLosses{};
  // A length of -1 asks for strlen, so null data is accepted only with length 0.
  if (length < -1 || (!data && length != 0)) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT,
                        data ? "length below -1" : "null data with a nonzero length");
    return nullptr;
  }
  if (!data) data = "";
  // For "<a/>" a length of -1 gives size 4; an explicit length may also span zero bytes, where
  // strlen would stop.
  std::size_t size = length < 0 ? std::strlen(data) : static_cast<std::size_t>(length);
  dendrel::read::ReadOptions options = dendrel::read::options_of(flags, losses);
  if (progress && size) {
    options.progress = progress;
    options.progress_data = user_data;
    options.progress_total = size;
  }
  DendrelNode *root =
      dendrel::read::parse_any_encoding(data, size, dendrel::read::mode_of(flags), options, error);
  // Reports completion, done equal to total, only when a tree is returned.
  if (root && options.progress) progress(size, size, user_data);
  return root;
}

}  // namespace

extern "C" DendrelNode *dendrel_parse_data(const char *data, gssize length, DendrelParseFlags flags,
                                           GError **error) noexcept {
  return parse_data(data, length, flags, nullptr, error);
}

extern "C" DendrelNode *dendrel_parse_data_counted(const char *data, gssize length,
                                                   DendrelParseFlags flags, DendrelLosses *losses,
                                                   GError **error) noexcept {
  return parse_data(data, length, flags, losses, error);
}

extern "C" DendrelNode *dendrel_parse_data_progress(const char *data, gssize length,
                                                    DendrelParseFlags flags,
                                                    DendrelLosses *losses,
                                                    DendrelProgressFunc progress,
                                                    gpointer user_data, GError **error) noexcept {
  return parse_data(data, length, flags, losses, error, progress, user_data);
}
