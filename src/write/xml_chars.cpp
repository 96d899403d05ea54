// Messages of what the checked writer found wrong with a string.
#include "write/xml_chars.h"

namespace dendrel::write {

char *describe(const Fault &fault) noexcept {
  switch (fault.kind) {
    case Fault::utf8: return g_strdup("is not valid UTF-8");
    case Fault::carriage_return:
      return g_strdup_printf(
          "holds a carriage return on line %" G_GSIZE_FORMAT
          ", which the default text model does not read back",
          fault.line);
    case Fault::cut_line:
      return g_strdup_printf("holds \"]]>\", or ']' beside '&' or '<', on line %" G_GSIZE_FORMAT
                             ", which the default text model reads back in pieces",
                             fault.line);
    // The code is padded to at least four digits, so 0x1 reads U+0001. Kind none would land here
    // too, as U+0000, so call this only for a real fault.
    default: return g_strdup_printf("holds U+%04X, which XML excludes", fault.code);
  }
}

Fault fault_at(Fault::Kind kind, const unsigned char *start, const unsigned char *p) noexcept {
  Fault fault;
  fault.kind = kind;
  fault.line = 1;
  for (const unsigned char *q = start; q < p; ++q) fault.line += *q == '\n';
  return fault;
}

}  // namespace dendrel::write
