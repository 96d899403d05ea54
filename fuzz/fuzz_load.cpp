// libFuzzer entry point for loading and saving through temporary files; the
// body lives in harness.h (run_load) so that the test suite replays it.
// For one input in eight both file readers also read the file with one
// thread and with two, which must agree.
#include "both_paths.h"
#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***argv) {
  dendrel_fuzz::ensure_plain_malloc(*argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  dendrel_fuzz::run_load(data, size);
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
