// The line and column of a start tag, as expat would report them, for a
// parse that records positions.
//
// expat counts lines only when asked, walking every byte since the last
// question through its encoding's byte-type table; for a document handed to
// it in one call nothing else does that walk, so asking at every start tag
// doubled the parse's pass over the input, nearly all of the positions
// flag's cost (bench/results/choices.md). For
// UTF-8 and US-ASCII input in one call this counter does the same counting
// itself, sixteen bytes at a time with SSE2, and gives expat's answers (the tests compare
// both over the corpus); for anything else it asks expat, as before.
#ifndef DENDREL_READ_LINE_COUNTER_H
#define DENDREL_READ_LINE_COUNTER_H

#include <expat.h>

namespace dendrel::read {

class LineCounter {
 public:
  // The line (from 1) and column (from 0) of the report at hand, exactly as
  // XML_GetCurrentLineNumber() and XML_GetCurrentColumnNumber() give them.
  // split_input: the document comes in several XML_Parse calls, where expat
  // also counts at the end of each call, so only expat's own answer is
  // certain to match.
  void locate(XML_Parser parser, bool split_input, XML_Size *line, XML_Size *column) noexcept;

 private:
  enum class Mode : unsigned char { undecided, counting, asking };

  // Counts [from, to); bytes up to `readable` may be loaded.
  void count(const unsigned char *from, const unsigned char *to,
             const unsigned char *readable) noexcept;

  Mode mode_ = Mode::undecided;
  const char *buffer_ = nullptr;  // expat's, holding the whole document
  int counted_ = 0;               // offset in it up to which line_ and column_ hold
  XML_Size line_ = 1;
  XML_Size column_ = 0;
};

}  // namespace dendrel::read

#endif
