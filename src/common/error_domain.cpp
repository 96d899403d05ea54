// The DENDREL_ERROR domain, shared by the readers, the writers and the path
// queries.
#include "dendrel.h"

// As G_DEFINE_QUARK caches the quark, but in a static that C++ initialises
// once for all threads: the macro's own static is written unsynchronised,
// a data race when two threads make their first error at the same time.
extern "C" GQuark dendrel_error_quark(void) noexcept {
  static const GQuark quark = g_quark_from_static_string("dendrel-error-quark");
  return quark;
}
