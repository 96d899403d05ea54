// libFuzzer entry point for the write-and-reread property, checked in each
// mode (the reasoning is above round_trip() in harness.h):
//
//   T1 = parse(input); X1 = get_xml(T1); T2 = parse(X1);
//   X2 = get_xml(T2);  T3 = parse(X2);   X3 = get_xml(T3);
//
//   T2 has the shape of T1 (names, attribute names in order, children,
//   which nodes have text or a namespace), T3 equals T2 field for field,
//   and X3 == X2.
//
// Plain mode holds for every input that gives a tree; namespace mode for
// the trees that default-namespace declarations alone can write. The body
// lives in harness.h so that the test suite replays the same code.
#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***argv) {
  dendrel_fuzz::ensure_plain_malloc(*argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  dendrel_fuzz::run_roundtrip(data, size);
  return 0;
}
