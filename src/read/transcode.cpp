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

#include "dendrel.h"

namespace dendrel::read {
namespace {

bool starts_with(const char *data, std::size_t length, const char *prefix,
                 std::size_t prefix_length) noexcept {
  return length >= prefix_length && std::memcmp(data, prefix, prefix_length) == 0;
}

const char *skip_blanks(const char *at, const char *end) noexcept {
  while (at < end && g_ascii_isspace(*at)) ++at;
  return at;
}

// A pseudo-attribute NAME Eq 'VALUE' at `at`: its value in [*value,
// *value_end); returns the place after the closing quote, or null.
const char *pseudo_attribute(const char *at, const char *end, const char *name,
                             const char **value, const char **value_end) noexcept {
  std::size_t length = std::strlen(name);
  if (static_cast<std::size_t>(end - at) < length || std::memcmp(at, name, length) != 0)
    return nullptr;
  at = skip_blanks(at + length, end);
  if (at == end || *at++ != '=') return nullptr;
  at = skip_blanks(at, end);
  if (at == end || (*at != '"' && *at != '\'')) return nullptr;
  char quote = *at++;
  auto *close =
      static_cast<const char *>(std::memchr(at, quote, static_cast<std::size_t>(end - at)));
  if (!close) return nullptr;
  *value = at;
  *value_end = close;
  return close + 1;
}

// The pseudo-attribute encoding="..." of a declaration at the start of
// data, in its place right after the version: [*begin, *end) covers it from
// the keyword to the closing quote, and [*name, *name_end) the value. False
// when there is none, or the declaration is out of shape around it: expat
// is then left to report the declaration, at its own position.
bool find_encoding(const char *data, std::size_t length, const char **begin, const char **end,
                   const char **name, const char **name_end) noexcept {
  if (!starts_with(data, length, "<?xml", 5) || length < 6 || !g_ascii_isspace(data[5]))
    return false;
  const char *close = static_cast<const char *>(memmem(data, length, "?>", 2));
  if (!close) return false;
  const char *value, *value_end;
  const char *at = pseudo_attribute(skip_blanks(data + 5, close), close, "version", &value,
                                    &value_end);
  if (!at || at == close || !g_ascii_isspace(*at)) return false;
  at = skip_blanks(at, close);
  *begin = at;
  at = pseudo_attribute(at, close, "encoding", name, name_end);
  if (!at || (at != close && !g_ascii_isspace(*at))) return false;
  *end = at;
  return true;
}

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
// do not, and hands long texts over in pieces of its conversion buffer,
// which the default text model would cut apart.
bool is_expat_encoding(const char *name, std::size_t length) noexcept {
  static const char *const kOwn[] = {"UTF-8", "UTF-16", "UTF-16BE", "UTF-16LE", "US-ASCII"};
  for (const char *own : kOwn)
    if (std::strlen(own) == length && g_ascii_strncasecmp(own, name, length) == 0) return true;
  return false;
}

void set_no_memory(GError **error, const char *encoding) noexcept {
  g_set_error(error, DENDREL_ERROR, DENDREL_ERROR_LIMIT,
              "out of memory for the document converted from %s", encoding);
}

}  // namespace

void blank_declared_encoding(char *text, std::size_t length) noexcept {
  std::size_t skip = starts_with(text, length, "\xef\xbb\xbf", 3) ? 3 : 0;
  const char *begin, *end, *name, *name_end;
  if (find_encoding(text + skip, length - skip, &begin, &end, &name, &name_end))
    std::memset(text + (begin - text), ' ', static_cast<std::size_t>(end - begin));
}

void TextPosition::advance(const char *text, std::size_t length) noexcept {
  std::size_t i = 0;
  if (!started_ && length) {
    started_ = true;
    if (starts_with(text, length, "\xef\xbb\xbf", 3)) i = 3;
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

char *foreign_encoding(const char *data, std::size_t length) noexcept {
  if (starts_with(data, length, "\x00\x00\xfe\xff", 4) ||
      starts_with(data, length, "\x00\x00\x00<", 4))
    return g_strdup("UTF-32BE");
  if (starts_with(data, length, "\xff\xfe\x00\x00", 4) ||
      starts_with(data, length, "<\x00\x00\x00", 4))
    return g_strdup("UTF-32LE");
  // A UTF-8 mark, or none: the declaration decides; UTF-16 is expat's.
  if (starts_with(data, length, "\xef\xbb\xbf", 3)) return nullptr;
  const char *begin, *end, *name, *name_end;
  if (!find_encoding(data, length, &begin, &end, &name, &name_end)) return nullptr;
  auto name_length = static_cast<std::size_t>(name_end - name);
  if (!is_encoding_name(name, name_length) || is_expat_encoding(name, name_length))
    return nullptr;
  return g_strndup(name, name_length);
}

Transcoded transcode(const char *data, std::size_t length, const char *encoding, char **text,
                     std::size_t *text_length, GError **error) noexcept {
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
  bool failed = false;
  bool partial = false;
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
    failed = true;
    partial = failure == EINVAL;
    break;
  }
  g_iconv_close(converter);
  if (failed) {
    TextPosition where;
    where.advance(out, done);
    set_conversion_error(error, where, partial, encoding);
    g_free(out);
    return Transcoded::failed;
  }
  out[done] = '\0';
  blank_declared_encoding(out, done);
  *text = out;
  *text_length = done;
  return Transcoded::converted;
}

}  // namespace dendrel::read
