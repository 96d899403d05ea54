// dendrel_load_file and dendrel_load_file_no_ns: the reading side's only
// entry points that report anything without a GError, in the log.
#include <unistd.h>

#include "read/file_input.h"
#include "read/loaders.h"

namespace dendrel::read {
namespace {

// The name the log messages give the reader: kept as it always was, for
// those who filter the log by it.
constexpr char kReaderName[] = "dendrel_readfile";

void log_failure(const char *format, const char *path) noexcept {
  g_log(nullptr, G_LOG_LEVEL_DEBUG, format, kReaderName, path);
}

void log_open_fault(OpenFault fault, const char *path) noexcept {
  switch (fault) {
    case OpenFault::cannot_open:
      log_failure("%s: Error opening file '%s'\n", path);
      break;
    case OpenFault::cannot_examine:
      log_failure("%s: Error failed to stat '%s'\n", path);
      break;
    case OpenFault::is_directory:
    case OpenFault::not_regular:
      log_failure("%s: Error is not a file '%s'\n", path);
      break;
    case OpenFault::none:
      break;
  }
}

}  // namespace

// A file that yields fewer bytes than its size gives no tree, as nothing
// can be said of what is missing.
DendrelNode *read_file(const char *path, Mode mode, std::size_t piece_size,
                       const ReadOptions &options) noexcept {
  if (!path) return nullptr;
  InputFile file = open_input_file(path);
  if (file.fd < 0) {
    log_open_fault(file.fault, path);
    return nullptr;
  }
  FileFeed fed;
  DendrelNode *root =
      read_tree(ParseSetup{mode, file.size, piece_size, options}, nullptr, [&](TreeParse &parse) {
        fed = feed_file(parse, file.fd, file.size, FileExtent::stated_size, nullptr);
      });
  close(file.fd);
  if (fed.read_error || !fed.complete) {
    dendrel_free_tree(root);
    return nullptr;
  }
  return root;
}

}  // namespace dendrel::read

extern "C" {

DendrelNode *dendrel_load_file(const char *path) noexcept {
  return dendrel::read::read_file(path, dendrel::read::Mode::namespaces);
}

DendrelNode *dendrel_load_file_no_ns(const char *path) noexcept {
  return dendrel::read::read_file(path, dendrel::read::Mode::plain);
}

}  // extern "C"
