// libFuzzer entry point for path expressions: raw expressions compiled and
// run, and paths made from the document's names checked against the
// reference evaluator; the body lives in path_harness.h (run_path) so that
// the test suite replays it.
#include "path_harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***argv) {
  dendrel_fuzz::ensure_plain_malloc(*argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  dendrel_fuzz::run_path(data, size);
  return 0;
}
