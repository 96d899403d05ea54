// Reading documents in the encodings that expat does not know itself,
// through GLib's iconv. Never installed.
#ifndef DENDREL_READ_TRANSCODE_H
#define DENDREL_READ_TRANSCODE_H

#include <glib.h>

#include <cstddef>

namespace dendrel::read {

// The encoding that the document in data[0, length) names, through its
// byte-order mark or its XML declaration, when that is one expat does not
// reads as XML defines it (a UTF-32 mark or layout, or any name but UTF-8,
// UTF-16, UTF-16BE, UTF-16LE and US-ASCII); null otherwise. The data
// may be only the head of a document, up to the end of its declaration.
// Released with g_free.
char *foreign_encoding(const char *data, std::size_t length) noexcept;

// What transcode() made of a document.
enum class Transcoded {
  converted,  // *text holds the document in UTF-8
  unknown,    // iconv does not know the encoding: expat is to judge it
  failed,     // bytes invalid in the encoding, or no memory for the text:
              // error is set (DENDREL_ERROR_ENCODING, DENDREL_ERROR_LIMIT)
};

// Converts the document to UTF-8, with the encoding pseudo-attribute of its
// declaration replaced by as many spaces, so that expat reads UTF-8 and
// every line and column of the text stays the document's own. *text and
// *text_length receive the new text (released with g_free). Bytes that are
// no character of the encoding give DENDREL_ERROR_ENCODING with the line
// and column where they stand: "LINE:COLUMN: description".
// With blanked, its place in *text and the bytes that stood there (a new
// string; null and an empty place when nothing was blanked) go there too.
struct Blanked {
  std::size_t begin = 0, end = 0;
  char *bytes = nullptr;
};
Transcoded transcode(const char *data, std::size_t length, const char *encoding, char **text,
                     std::size_t *text_length, GError **error,
                     Blanked *blanked = nullptr) noexcept;

// The name that the XML declaration at the start of data gives in its
// encoding pseudo-attribute, or null; released with g_free.
char *declared_encoding(const char *data, std::size_t length) noexcept;

}  // namespace dendrel::read

#endif
