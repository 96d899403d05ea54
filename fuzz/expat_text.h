// The text that expat is given of a document, for the fuzz targets and
// tests that feed it to expat themselves. Needs the library's sources.
#ifndef DENDREL_FUZZ_EXPAT_TEXT_H
#define DENDREL_FUZZ_EXPAT_TEXT_H

#include <glib.h>

#include <cstddef>
#include <string>

#include "read/transcode.h"

namespace dendrel_fuzz {

// The document converted to UTF-8 when it names an encoding that expat
// does not read and iconv does, as the readers convert it; otherwise its
// own bytes.
inline std::string expat_text(const char *data, std::size_t length) {
  using namespace dendrel::read;
  std::string text(data, length);
  if (char *encoding = foreign_encoding(data, length)) {
    char *converted = nullptr;
    std::size_t converted_length = 0;
    if (transcode(data, length, encoding, &converted, &converted_length, nullptr) ==
        Transcoded::converted)
      text.assign(converted, converted_length);
    g_free(converted);
    g_free(encoding);
  }
  return text;
}

}  // namespace dendrel_fuzz

#endif
