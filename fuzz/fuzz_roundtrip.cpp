// libFuzzer entry point for the write-and-reread property of the checked
// writer, in both modes and both text models (round_trip() in harness.h):
//
//   T1 = parse(input); X1 = write_string(T1); T2 = parse(X1);
//   T2 equals T1 in every field, write_string(T2) == X1, and X1 reads in
//   namespace mode wherever the input did.
//
// The body lives in harness.h so that the test suite replays the same code.
#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***argv) {
  dendrel_fuzz::ensure_plain_malloc(*argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  dendrel_fuzz::run_roundtrip(data, size);
  return 0;
}
