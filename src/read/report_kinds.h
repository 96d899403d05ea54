// The kinds of report that a parse takes from expat, one row each, and the
// handlers that take them. Never installed.
#ifndef DENDREL_READ_REPORT_KINDS_H
#define DENDREL_READ_REPORT_KINDS_H

#include <expat.h>

namespace dendrel::read {

// X(kind, setter, travel), one row per kind of report:
//   kind    its name: the member of Handlers that takes it, and of
//           ReportKind (the records of a two-thread parse)
//   setter  expat's function that installs a handler for it; the member's
//           type is the handler type it takes
//   travel  how a two-thread parse carries it (pipeline.cpp):
//           `strings`  arguments that are strings (any of them null) and
//                      ints, at most kMaxReportArguments of them
//           `bare`     no argument; the handler is given null for each
//                      (end tags travel without their name)
//           `start`, `text`  the element and character data reports, each
//                      with a record of its own
// Any report may carry its place (ReportPlace): place_needs() says which
// parts, by kind.
//
// To add a kind of report: add its row, and set its handler in Handlers
// where the parse chooses its handlers. A `strings` or `bare` row needs
// nothing more: expat's installation, the encoder's handler, the record and
// the replay of a two-thread parse follow from the row. A report that
// carries anything else (an array, a string with a length) needs a travel
// of its own in pipeline.cpp. The order of the rows is the order of the
// Handlers members and of the record kinds, and means nothing else.
#define DENDREL_READ_REPORTS(X)                                           \
  X(start_element, XML_SetStartElementHandler, start)                     \
  X(end_element, XML_SetEndElementHandler, bare)                          \
  X(character_data, XML_SetCharacterDataHandler, text)                    \
  X(namespace_start, XML_SetStartNamespaceDeclHandler, strings)           \
  X(namespace_end, XML_SetEndNamespaceDeclHandler, strings)               \
  X(cdata_start, XML_SetStartCdataSectionHandler, bare)                   \
  X(cdata_end, XML_SetEndCdataSectionHandler, bare)                       \
  X(comment, XML_SetCommentHandler, strings)                              \
  X(processing_instruction, XML_SetProcessingInstructionHandler, strings) \
  X(doctype_start, XML_SetStartDoctypeDeclHandler, strings)               \
  X(skipped_entity, XML_SetSkippedEntityHandler, strings)

// The most arguments, after the user data, of a `strings` report.
inline constexpr int kMaxReportArguments = 4;

enum class ReportKind : unsigned {
#define DENDREL_REPORT_KIND(kind, setter, travel) kind,
  DENDREL_READ_REPORTS(DENDREL_REPORT_KIND)
#undef DENDREL_REPORT_KIND
};

#define DENDREL_REPORT_COUNT(kind, setter, travel) +1
inline constexpr unsigned kReportKinds = 0 DENDREL_READ_REPORTS(DENDREL_REPORT_COUNT);
#undef DENDREL_REPORT_COUNT

// The handler type that an expat setter installs.
template <typename Setter>
struct HandlerOf;
template <typename Handler>
struct HandlerOf<void(XML_Parser, Handler)> {
  using type = Handler;
};

struct Builder;

// The handlers a parse builds its tree with, as use_tree_handlers(),
// use_text_runs() and count_losses() choose them, each with the Builder as
// user data; null for a report the parse does not want. A one-thread parse
// installs them in expat, a two-thread one installs in expat a handler for
// each that writes the report down, and replays the reports into them.
struct Handlers {
#define DENDREL_HANDLER(kind, setter, travel) \
  typename HandlerOf<decltype(setter)>::type kind = nullptr;
  DENDREL_READ_REPORTS(DENDREL_HANDLER)
#undef DENDREL_HANDLER
  // A reference to an external entity, which is never loaded: expat is
  // told that it was handled, which leaves it out as having no handler does.
  // Apart from the table, since expat's handler for it answers expat; it
  // travels bare.
  void (*external_entity)(Builder *builder) noexcept = nullptr;
};

}  // namespace dendrel::read

#endif
