// dendrel_load_file_full: the whole of a regular file, with errors reported.
// The file takes the same road as for the plain loaders, straight into
// expat's buffer, so that a load peaks at one copy of the file beside the
// tree.
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/file_error.h"
#include "read/encoding_check.h"
#include "read/errors.h"
#include "read/file_input.h"
#include "read/faithful_read.h"
#include "read/flags.h"
#include "read/loaders.h"
#include "read/transcode.h"

namespace dendrel::read {
namespace {

using common::set_file_error;

void set_open_error(GError **error, const InputFile &file, const char *path) noexcept {
  switch (file.fault) {
    case OpenFault::cannot_open:
      set_file_error(error, file.error, path, "cannot open");
      break;
    case OpenFault::cannot_examine:
      set_file_error(error, file.error, path, "cannot examine");
      break;
    case OpenFault::is_directory:
      set_file_error(error, EISDIR, path, "is a directory", false);
      break;
    case OpenFault::not_regular:
      set_file_error(error, EINVAL, path, "not a regular file", false);
      break;
    case OpenFault::none:
      break;
  }
}

// The load kept no copy of the file: the bytes that judging an invalid
// token needs are the head kept while reading and the few from where expat
// stopped on: those it still held, then those the file had after them.
bool stopped_on_bad_bytes(const ParseStatus &status, const DocumentHead &head, const FileFeed &fed,
                          std::size_t fed_length) noexcept {
  if (status.error != XML_ERROR_INVALID_TOKEN || status.byte_index < 0) return false;
  char bytes[sizeof status.stop_bytes];
  std::size_t available = status.stop_length;
  std::memcpy(bytes, status.stop_bytes, available);
  if (static_cast<std::size_t>(status.byte_index) + available == fed_length) {
    for (std::size_t i = 0; i < fed.after_length && available < sizeof bytes; ++i)
      bytes[available++] = fed.after[i];
  }
  return is_invalid_for_encoding(head.data(), head.length(), bytes, available);
}

void prefix_path(GError **error, const char *path) noexcept {
  if (!error || !*error) return;
  char *name = g_filename_display_name(path);
  g_prefix_error(error, "%s:", name);
  g_free(name);
}

void set_load_error(GError **error, const ParseStatus &status, bool saw_element, bool bad_bytes,
                    const char *path) noexcept {
  if (!error) return;
  set_parse_error(error, status, saw_element, bad_bytes);
  prefix_path(error, path);
}

// A document in an encoding that expat does not read itself is converted
// whole, so it is read into memory first; *handled tells whether it was
// one. Other documents keep the road straight into expat's buffer.
DendrelNode *load_foreign(const InputFile &file, const char *path, Mode mode,
                          const ReadOptions &options, bool *handled, GError **error) noexcept {
  // A declaration ends within its first few hundred bytes: 4 KiB decide,
  // whatever the size of the file.
  char head[4096];
  std::size_t head_length = peek_file(file.fd, head, sizeof head);
  char *encoding = foreign_encoding(head, head_length);
  *handled = encoding != nullptr;
  if (!encoding) return nullptr;
  char *data = nullptr;
  std::size_t length = 0;
  DendrelNode *root = nullptr;
  if (int read_error = read_whole_file(file.fd, file.size, &data, &length)) {
    set_file_error(error, read_error, path, "cannot read");
  } else {
    char *text = nullptr;
    std::size_t text_length = 0;
    switch (transcode(data, length, encoding, &text, &text_length, error)) {
      case Transcoded::converted:
        g_free(data);
        data = nullptr;
        root = parse_reporting(text, text_length, mode, error, kMaxPiece, options);
        g_free(text);
        break;
      case Transcoded::unknown:
        root = parse_reporting(data, length, mode, error, kMaxPiece, options);
        break;
      case Transcoded::failed:
        break;
    }
    if (!root) prefix_path(error, path);
  }
  g_free(data);
  g_free(encoding);
  return root;
}

constexpr std::size_t kTakeAtLeast = std::size_t{1} << 20;

// A faithful read keeps the whole document: it is read into memory first.
DendrelNode *load_faithful(const InputFile &file, const char *path, Mode mode,
                           const ReadOptions &options, GError **error) noexcept {
  char *data = nullptr;
  std::size_t length = 0;
  DendrelNode *root = nullptr;
  if (int read_error = read_whole_file(file.fd, file.size, &data, &length)) {
    if (options.losses) *options.losses = DendrelLosses{};
    set_file_error(error, read_error, path, "cannot read");
  } else {
    // A file of the size it said fills its buffer to one byte past its
    // end: the store takes that buffer rather than a copy. (A small file's
    // buffer is the least growth, larger than itself: it is copied.)
    if (length == file.size && length >= kTakeAtLeast)
      root = parse_faithful_taking(&data, length, mode, options, error);
    else
      root = parse_faithful(data, length, mode, options, error);
    if (!root) prefix_path(error, path);
  }
  g_free(data);
  return root;
}

}  // namespace

DendrelNode *load_reporting(const char *path, Mode mode, GError **error, std::size_t piece_size,
                            const ReadOptions &options) noexcept {
  InputFile file = open_input_file(path);
  if (file.fd < 0) {
    set_open_error(error, file, path);
    return nullptr;
  }
  if (options.faithful) {
    DendrelNode *root = load_faithful(file, path, mode, options, error);
    close(file.fd);
    return root;
  }
  bool handled = false;
  DendrelNode *foreign = load_foreign(file, path, mode, options, &handled, error);
  if (handled) {
    close(file.fd);
    return foreign;
  }
  DocumentHead head;
  FileFeed fed;
  std::size_t fed_length = 0;
  ParseStatus status;
  DendrelNode *root =
      read_tree(ParseSetup{mode, file.size, piece_size, options}, &status, [&](TreeParse &parse) {
        fed = feed_file(parse, file.fd, file.size, FileExtent::whole_file, &head);
        fed_length = parse.fed();
      });
  close(file.fd);
  if (fed.read_error) {
    dendrel_free_tree(root);
    set_file_error(error, fed.read_error, path, "cannot read");
    return nullptr;
  }
  if (root && status.error == XML_ERROR_NONE) return root;
  set_load_error(error, status, root != nullptr,
                 error && stopped_on_bad_bytes(status, head, fed, fed_length), path);
  dendrel_free_tree(root);
  return nullptr;
}

}  // namespace dendrel::read

namespace {

DendrelNode *load_file(const char *path, DendrelParseFlags flags, DendrelLosses *losses,
                       GError **error, DendrelProgressFunc progress = nullptr,
                       gpointer user_data = nullptr) noexcept {
  if (losses) *losses = DendrelLosses{};
  if (!path) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT, "null path");
    return nullptr;
  }
  dendrel::read::ReadOptions options = dendrel::read::options_of(flags, losses);
  GStatBuf info;
  if (progress && g_stat(path, &info) == 0 && info.st_size > 0) {
    options.progress = progress;
    options.progress_data = user_data;
    options.progress_total = static_cast<guint64>(info.st_size);
  }
  DendrelNode *root = dendrel::read::load_reporting(path, dendrel::read::mode_of(flags), error,
                                                    dendrel::read::kMaxPiece, options);
  if (root && options.progress) progress(options.progress_total, options.progress_total, user_data);
  return root;
}

}  // namespace

extern "C" DendrelNode *dendrel_load_file_full(const char *path, DendrelParseFlags flags,
                                               GError **error) noexcept {
  return load_file(path, flags, nullptr, error);
}

extern "C" DendrelNode *dendrel_load_file_counted(const char *path, DendrelParseFlags flags,
                                                  DendrelLosses *losses,
                                                  GError **error) noexcept {
  return load_file(path, flags, losses, error);
}

extern "C" DendrelNode *dendrel_load_file_progress(const char *path, DendrelParseFlags flags,
                                                   DendrelLosses *losses,
                                                   DendrelProgressFunc progress,
                                                   gpointer user_data, GError **error) noexcept {
  return load_file(path, flags, losses, error, progress, user_data);
}
