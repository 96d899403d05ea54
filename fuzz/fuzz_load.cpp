// libFuzzer entry point for loading and saving through temporary files; the
// body lives in harness.h (run_load) so that the test suite replays it.
// For one input in eight both file readers also read the file with one
// thread and with two, which must agree; and the load that reports its
// progress must give what the counted load gives.
#include "both_paths.h"
#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***argv) {
  dendrel_fuzz::ensure_plain_malloc(*argv);
  return 0;
}

namespace {

struct Reports {
  guint64 last = 0, total = 0;
  bool backwards = false;
};

void on_progress(guint64 done, guint64 total, gpointer user_data) {
  auto *reports = static_cast<Reports *>(user_data);
  reports->backwards = reports->backwards || done < reports->last || done > total ||
                       (reports->total && total != reports->total);
  reports->last = done;
  reports->total = total;
}

// A load that reports its progress gives the tree, losses and error of the
// counted one, with reports that only go forward to the total.
void check_progress(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  auto length = static_cast<gssize>(size);
  for (DendrelParseFlags flags : {DENDREL_PARSE_DEFAULT, DENDREL_PARSE_FAITHFUL | DENDREL_PARSE_NO_NS}) {
    DendrelLosses counted_losses, progress_losses;
    GError *counted_error = nullptr, *progress_error = nullptr;
    Reports reports;
    DendrelNode *counted = dendrel_parse_data_counted(text, length, flags, &counted_losses,
                                                      &counted_error);
    DendrelNode *reported = dendrel_parse_data_progress(text, length, flags, &progress_losses,
                                                        on_progress, &reports, &progress_error);
    DENDREL_FUZZ_CHECK((counted == nullptr) == (reported == nullptr));
    DENDREL_FUZZ_CHECK(!reports.backwards);
    DENDREL_FUZZ_CHECK(!reported || reports.last == size);
    DENDREL_FUZZ_CHECK(std::memcmp(&counted_losses, &progress_losses, sizeof counted_losses) == 0);
    if (counted) DENDREL_FUZZ_CHECK(dendrel_fuzz::same_tree(counted, reported, dendrel_fuzz::Compare::kFull));
    if (counted_error)
      DENDREL_FUZZ_CHECK(std::strcmp(counted_error->message, progress_error->message) == 0);
    if (counted_error) g_error_free(counted_error);
    if (progress_error) g_error_free(progress_error);
    dendrel_free_tree(counted);
    dendrel_free_tree(reported);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  dendrel_fuzz::run_load(data, size);
  check_progress(data, size);
  if (!dendrel_paths::compared(data, size)) return 0;
  std::string path = dendrel_fuzz::temp_path("paths");
  dendrel_fuzz::write_temp_file(path, data, size);
  // In pieces of 1 to 64 bytes too, so that runs of text are cut.
  size_t piece = size ? 1 + data[size - 1] % 64 : 1;
  std::string difference = dendrel_paths::compare_file(path.c_str(), piece);
  unlink(path.c_str());
  if (!difference.empty()) std::fprintf(stderr, "%s\n", difference.c_str());
  DENDREL_FUZZ_CHECK(difference.empty());
  return 0;
}
