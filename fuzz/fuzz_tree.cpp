// libFuzzer entry point for the edit script over parsed trees; the body
// lives in harness.h (run_tree) so that the test suite replays the same code.
// One input in eight is also read with one thread and with two, which must
// agree.
#include "both_paths.h"
#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***argv) {
  dendrel_fuzz::ensure_plain_malloc(*argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  dendrel_fuzz::run_tree(data, size);
  if (!dendrel_paths::compared(data, size)) return 0;
  // Fed in pieces of 1 to 64 bytes too, so that runs of text are cut.
  size_t piece = size ? 1 + data[size - 1] % 64 : 1;
  std::string difference =
      dendrel_paths::compare_buffer(reinterpret_cast<const char *>(data), size, piece);
  if (!difference.empty()) std::fprintf(stderr, "%s\n", difference.c_str());
  DENDREL_FUZZ_CHECK(difference.empty());
  return 0;
}
