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

// Blanks out the encoding pseudo-attribute of the XML declaration at the
// start of the converted text, as transcode() does, so that expat reads the
// text as UTF-8 with every column in place.
void blank_declared_encoding(char *text, std::size_t length) noexcept;

// Line and column (1-based, in characters) just past the UTF-8 text seen so
// far, counted as a parser counts: CR LF, CR and LF each end a line, and a
// byte-order mark at the very start takes no column. For a converter that
// sees the text a piece at a time, whatever the cuts.
class TextPosition {
 public:
  void advance(const char *text, std::size_t length) noexcept;
  guint64 line() const noexcept { return line_; }
  guint64 column() const noexcept { return column_; }

 private:
  guint64 line_ = 1;
  guint64 column_ = 1;
  bool after_cr_ = false;
  bool started_ = false;
};

// The error transcode() sets for bytes that are no character of the
// encoding, or (partial) for a document that ends inside one, at where.
void set_conversion_error(GError **error, const TextPosition &where, bool partial,
                          const char *encoding) noexcept;

}  // namespace dendrel::read

#endif
