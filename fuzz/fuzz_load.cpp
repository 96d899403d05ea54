// libFuzzer entry point for loading and saving through temporary files; the
// body lives in harness.h (run_load) so that the test suite replays it.
#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***argv) {
  dendrel_fuzz::ensure_plain_malloc(*argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  dendrel_fuzz::run_load(data, size);
  return 0;
}
