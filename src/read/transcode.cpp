// Documents in encodings beyond expat's own, converted to UTF-8 first.
//
// expat's unknown-encoding hook maps single bytes and some multi-byte forms
// but cannot express all of them (GB18030's four-byte forms, for one), so
// the whole document is converted before expat sees it. Conversion keeps
// characters and line breaks one for one; the declaration keeps its length
// in characters, its encoding blanked out. Positions that expat reports in
// the converted text are therefore the document's own.
#include "read/transcode.h"

#include <cerrno>
#include <cstring>

#include "common/strings.h"
#include "dendrel.h"
#include "read/declaration.h"

namespace dendrel::read {
namespace {

// EncName: [A-Za-z] ([A-Za-z0-9._] | '-')*. A name that is none is left to
// expat to reject, whatever iconv would make of it.
bool is_encoding_name(const char *name, std::size_t length) noexcept {
  if (!length || !g_ascii_isalpha(name[0])) return false;
  for (std::size_t i = 1; i < length; ++i)
    if (!g_ascii_isalnum(name[i]) && name[i] != '.' && name[i] != '_' && name[i] != '-')
      return false;
  return true;
}

// ISO-8859-1 is converted here too: expat's own table for it takes U+00AA,
// U+00B5 and U+00BA as name characters, which XML and expat's UTF-8 tables
// do not.
bool is_expat_encoding(const char *name, std::size_t length) noexcept {
  static const char *const kOwn[] = {"UTF-8", "UTF-16", "UTF-16BE", "UTF-16LE", "US-ASCII"};
  for (const char *own : kOwn)
    if (std::strlen(own) == length && g_ascii_strncasecmp(own, name, length) == 0) return true;
  return false;
}

// Line and column (1-based, in characters) just past the UTF-8 text
// [text, text + length), counting line breaks as a parser does: CR LF, CR
// and LF each end a line. A byte-order mark at the start takes no column.
void position_after(const char *text, std::size_t length, guint64 *line, guint64 *column) noexcept {
  *line = 1;
  *column = 1;
  std::size_t i = common::starts_with(text, length, "\xef\xbb\xbf", 3) ? 3 : 0;
  for (; i < length; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n' || byte == '\r') {
      if (byte == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
      ++*line;
      *column = 1;
    } else if ((byte & 0xc0) != 0x80) {
      ++*column;
    }
  }
}

void set_no_memory(GError **error, const char *encoding) noexcept {
  g_set_error(error, DENDREL_ERROR, DENDREL_ERROR_LIMIT,
              "out of memory for the document converted from %s", encoding);
}

// Line ends stay: expat counts them in every position after the declaration.
void blank(char *from, const char *to) noexcept {
  for (; from < to; ++from)
    if (*from != '\r' && *from != '\n') *from = ' ';
}

}  // namespace

void blank_declared_encoding(char *text, std::size_t length) noexcept {
  Declaration declaration = read_declaration(text, length);
  if (const PseudoAttribute *encoding = declaration.encoding_in_place())
    blank(text + (encoding->name - text), encoding->end);
}

void TextPosition::advance(const char *text, std::size_t length) noexcept {
  std::size_t i = 0;
  if (!started_ && length) {
    started_ = true;
    if (common::starts_with(text, length, "\xef\xbb\xbf", 3)) i = 3;
  }
  for (; i < length; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    bool after_cr = after_cr_;
    after_cr_ = byte == '\r';
    if (byte == '\n' && after_cr) continue;
    if (byte == '\n' || byte == '\r') {
      ++line_;
      column_ = 1;
    } else if ((byte & 0xc0) != 0x80) {
      ++column_;
    }
  }
}

void set_conversion_error(GError **error, const TextPosition &where, bool partial,
                          const char *encoding) noexcept {
  const char *problem = partial ? "the document ends inside a character of the encoding"
                                : "bytes that are no character of the encoding";
  g_set_error(error, DENDREL_ERROR, DENDREL_ERROR_ENCODING,
              "%" G_GUINT64_FORMAT ":%" G_GUINT64_FORMAT ": %s %s", where.line(), where.column(),
              problem, encoding);
}

// An encoding out of its place, or a declaration out of shape around it, is
// left to expat to report, at its own position.
char *foreign_encoding(const char *data, std::size_t length) noexcept {
  Declaration declaration = read_declaration(data, length);
  if (declaration.mark == Mark::utf32be) return g_strdup("UTF-32BE");
  if (declaration.mark == Mark::utf32le) return g_strdup("UTF-32LE");
  // A UTF-8 mark leaves the declaration to expat; UTF-16 is expat's.
  if (declaration.mark != Mark::none) return nullptr;
  const PseudoAttribute *encoding = declaration.encoding_in_place();
  if (!encoding || !is_encoding_name(encoding->value, encoding->value_length) ||
      is_expat_encoding(encoding->value, encoding->value_length))
    return nullptr;
  return g_strndup(encoding->value, encoding->value_length);
}

char *declared_encoding(const char *data, std::size_t length) noexcept {
  Declaration declaration = read_declaration(data, length);
  const PseudoAttribute *encoding = declaration.encoding_in_place();
  return encoding ? g_strndup(encoding->value, encoding->value_length) : nullptr;
}

Transcoded transcode(const char *data, std::size_t length, const char *encoding, char **text,
                     std::size_t *text_length, GError **error, Blanked *blanked) noexcept {
  GIConv converter = g_iconv_open("UTF-8", encoding);
  if (converter == reinterpret_cast<GIConv>(-1)) return Transcoded::unknown;
  // The output of most documents fits at once; a larger one doubles. Its
  // size follows from outside input, so a refused allocation is reported.
  std::size_t capacity = length + length / 2 + 64;
  if (capacity < length) capacity = length;
  auto *out = static_cast<char *>(g_try_malloc(capacity));
  if (!out) {
    g_iconv_close(converter);
    set_no_memory(error, encoding);
    return Transcoded::failed;
  }
  auto *in = const_cast<char *>(data);
  gsize in_left = length;
  std::size_t done = 0;
  bool flushing = false;
  const char *problem = nullptr;
  for (;;) {
    char *to = out + done;
    gsize out_left = capacity - done - 1;
    gsize result = flushing ? g_iconv(converter, nullptr, nullptr, &to, &out_left)
                            : g_iconv(converter, &in, &in_left, &to, &out_left);
    int failure = errno;
    done = static_cast<std::size_t>(to - out);
    if (result != static_cast<gsize>(-1)) {
      if (flushing) break;
      flushing = true;  // a stateful encoding may still owe bytes
      continue;
    }
    if (failure == E2BIG) {
      void *more = capacity * 2 > capacity ? g_try_realloc(out, capacity * 2) : nullptr;
      if (!more) {
        g_iconv_close(converter);
        g_free(out);
        set_no_memory(error, encoding);
        return Transcoded::failed;
      }
      out = static_cast<char *>(more);
      capacity *= 2;
      continue;
    }
    problem = failure == EINVAL ? "the document ends inside a character of the encoding"
                                : "bytes that are no character of the encoding";
    break;
  }
  g_iconv_close(converter);
  if (problem) {
    guint64 line = 0, column = 0;
    position_after(out, done, &line, &column);
    g_set_error(error, DENDREL_ERROR, DENDREL_ERROR_ENCODING,
                "%" G_GUINT64_FORMAT ":%" G_GUINT64_FORMAT ": %s %s", line, column, problem,
                encoding);
    g_free(out);
    return Transcoded::failed;
  }
  out[done] = '\0';
  Declaration declaration = read_declaration(out, done);
  if (const PseudoAttribute *encoding = declaration.encoding_in_place()) {
    if (blanked) {
      blanked->begin = static_cast<std::size_t>(encoding->name - out);
      blanked->end = static_cast<std::size_t>(encoding->end - out);
      blanked->bytes = g_strndup(encoding->name, blanked->end - blanked->begin);
    }
    blank(out + (encoding->name - out), encoding->end);
  }
  *text = out;
  *text_length = done;
  return Transcoded::converted;
}

}  // namespace dendrel::read
