#include "read/line_counter.h"

#include <glib.h>

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "read/declaration.h"

namespace dendrel::read {
namespace {

// Whether expat reads the document through its UTF-8 or US-ASCII tables,
// where this counter counts as it does; false where unsure.
bool reads_as_utf8(const char *head, std::size_t length) noexcept {
  ExpatEncoding encoding = expat_encoding(head, length);
  return encoding == ExpatEncoding::utf8 || encoding == ExpatEncoding::us_ascii;
}

// The bytes from p up to `readable` may be loaded (expat's buffer goes on
// past the start tag at `to`), so a short stretch costs one load too.
#ifdef __SSE2__
inline unsigned below_sixteen(std::ptrdiff_t left) noexcept {
  return left >= 16 ? 0xFFFFu : (1u << left) - 1;
}
#endif

// The first line feed or carriage return in [p, to), or to.
const unsigned char *next_line_end(const unsigned char *p, const unsigned char *to,
                                   const unsigned char *readable) noexcept {
#ifdef __SSE2__
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i carriage = _mm_set1_epi8('\r');
  while (p < to && readable - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    auto ends = static_cast<unsigned>(_mm_movemask_epi8(
                    _mm_or_si128(_mm_cmpeq_epi8(bytes, feed), _mm_cmpeq_epi8(bytes, carriage)))) &
                below_sixteen(to - p);
    if (ends) return p + __builtin_ctz(ends);
    p += 16;
  }
  if (p >= to) return to;
#else
  (void)readable;
#endif
  while (p < to && *p != '\n' && *p != '\r') ++p;
  return p;
}

// The characters in [p, to): the bytes that continue none (not 10xxxxxx).
XML_Size characters(const unsigned char *p, const unsigned char *to,
                    const unsigned char *readable) noexcept {
  XML_Size count = 0;
#ifdef __SSE2__
  // As signed bytes, 0x80 to 0xBF are the ones below -64.
  const __m128i below = _mm_set1_epi8(-64);
  while (p < to && readable - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    auto continuing = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, below))) &
                      below_sixteen(to - p);
    count += static_cast<XML_Size>(to - p < 16 ? to - p : 16);
    // Without a popcount instruction in the baseline; most stretches have
    // no byte to take off.
    for (; continuing; continuing &= continuing - 1) --count;
    p += 16;
  }
  if (p >= to) return count;
#else
  (void)readable;
#endif
  for (; p < to; ++p) count += (*p & 0xC0) != 0x80;
  return count;
}

}  // namespace

// expat's rule, for its UTF-8 and ASCII tables: a line feed, a carriage
// return, or a carriage return and line feed end a line; any other
// character, of one to four bytes, is one column. Only the characters after
// the last line end are counted, in a fraction of the instructions a byte
// that expat's count takes (bench/results/choices.md).
void LineCounter::count(const unsigned char *from, const unsigned char *to,
                        const unsigned char *readable) noexcept {
  const unsigned char *p = from;
  for (;;) {
    const unsigned char *end = next_line_end(p, to, readable);
    if (end == to) break;
    ++line_;
    column_ = 0;
    p = end + 1;
    if (*end == '\r' && p < to && *p == '\n') ++p;
  }
  column_ += characters(p, to, readable);
}

void LineCounter::locate(XML_Parser parser, bool split_input, XML_Size *line,
                         XML_Size *column) noexcept {
  if (split_input) mode_ = Mode::asking;
  if (mode_ != Mode::asking) {
    int offset = 0;
    int size = 0;
    const char *buffer = XML_GetInputContext(parser, &offset, &size);
    if (mode_ == Mode::undecided) {
      // The document must be in the buffer from its first byte on.
      bool whole =
          buffer && offset >= 0 && size >= offset && XML_GetCurrentByteIndex(parser) == offset;
      mode_ = whole && reads_as_utf8(buffer, static_cast<std::size_t>(size)) ? Mode::counting
                                                                             : Mode::asking;
      buffer_ = buffer;
    }
    if (mode_ == Mode::counting && buffer == buffer_ && offset >= counted_ && offset <= size) {
      const auto *bytes = reinterpret_cast<const unsigned char *>(buffer);
      count(bytes + counted_, bytes + offset, bytes + size);
      counted_ = offset;
      *line = line_;
      *column = column_;
      return;
    }
    mode_ = Mode::asking;
  }
  *line = XML_GetCurrentLineNumber(parser);
  *column = XML_GetCurrentColumnNumber(parser);
}

}  // namespace dendrel::read
