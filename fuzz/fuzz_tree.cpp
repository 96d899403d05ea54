// libFuzzer entry point for the edit script over parsed trees; the body
// lives in harness.h (run_tree) so that the test suite replays the same code.
#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***argv) {
  dendrel_fuzz::ensure_plain_malloc(*argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  dendrel_fuzz::run_tree(data, size);
  return 0;
}
