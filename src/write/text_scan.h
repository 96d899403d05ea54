// The scan of a text for the bytes the checked writer does not copy as
// they are, several bytes at a time where the machine allows. Never
// installed.
#ifndef DENDREL_WRITE_TEXT_SCAN_H
#define DENDREL_WRITE_TEXT_SCAN_H

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "write/plain_bytes.h"
#include "write/text_buffer.h"

namespace dendrel::write {

#if defined(__SSE2__)
// The bytes of x that a text does not copy as they are, as a bit mask: the
// controls but tab and line feed, everything from 0x80 on (both below 0x20
// as signed bytes), & and < and > (the last two alike once bit 1 is set).
inline unsigned text_stops(__m128i x) noexcept {
  __m128i controls = _mm_cmplt_epi8(x, _mm_set1_epi8(0x20));
  __m128i kept =
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n')));
  __m128i markup =
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('&')),
                   _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(2)), _mm_set1_epi8('>')));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(kept, controls), markup)));
}

template <typename Word>
inline Word load_word(const unsigned char *p) noexcept {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
#endif

// The first byte of [p, end) that kTextPlain does not mark plain, or end,
// which is the NUL that ends the text. Texts are the long strings of most
// documents: with SSE2 they are judged 16 bytes at a time, a shorter one in
// one look at two overlapping halves, never reading outside [p, end); the
// byte loop alone, which remains without SSE2, is slower
// (bench/results/choices.md).
inline const unsigned char *find_text_stop(const unsigned char *p,
                                           const unsigned char *end) noexcept {
#if defined(__SSE2__)
  auto n = static_cast<gsize>(end - p);
  if (n >= 16) {
    for (const unsigned char *q = p;;) {
      // The last look may go back over bytes found plain already.
      const unsigned char *at = end - q >= 16 ? q : end - 16;
      unsigned stops = text_stops(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)));
      if (stops) return at + __builtin_ctz(stops);
      q = at + 16;
      if (q == end) return end;
    }
  }
  if (n >= 8) {
    __m128i halves = _mm_set_epi64x(static_cast<long long>(load_word<guint64>(end - 8)),
                                    static_cast<long long>(load_word<guint64>(p)));
    unsigned stops = text_stops(halves);
    if (!stops) return end;
    auto i = static_cast<unsigned>(__builtin_ctz(stops));
    return i < 8 ? p + i : end - 16 + i;
  }
  if (n >= 4) {
    __m128i halves = _mm_set_epi32(0, 0, static_cast<int>(load_word<guint32>(end - 4)),
                                   static_cast<int>(load_word<guint32>(p)));
    unsigned stops = text_stops(halves) & 0xff;
    if (!stops) return end;
    auto i = static_cast<unsigned>(__builtin_ctz(stops));
    return i < 4 ? p + i : end - 8 + i;
  }
#endif
  while (kTextPlain[*p]) ++p;  // the NUL at end stops it
  return p;
}

// Copies the plain bytes of a text from p on and returns the first byte
// that is not plain, or end.
inline const unsigned char *copy_text_run(TextBuffer &out, const unsigned char *p,
                                          const unsigned char *end) noexcept {
  const unsigned char *stop = find_text_stop(p, end);
  out.append(reinterpret_cast<const char *>(p), static_cast<gsize>(stop - p));
  return stop;
}

}  // namespace dendrel::write

#endif
