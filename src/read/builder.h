// The document builder: the expat handlers and the state they build one
// tree in. Never installed.
#ifndef DENDREL_READ_BUILDER_H
#define DENDREL_READ_BUILDER_H

#include <expat.h>

#include <cstddef>
#include <cstring>

#include "dendrel.h"
#include "read/line_counter.h"
#include "read/open_elements.h"
#include "tree/faithful.h"
#include "read/report_kinds.h"

namespace dendrel::read {

// expat's namespace separator in namespace mode, and the character at which
// element names are split into URI and local name: the two must agree.
inline constexpr XML_Char kNamespaceSeparator = '*';

// Where the report that a handler is given lies in the input, as far as a
// handler asks: a two-thread parse runs expat in another thread, so what the
// handlers would ask of expat is asked there, as each report is made, and
// carried with the report. place_needs() says which parts to carry.
enum PlacePart : unsigned {
  kPlaceOffsets = 1,     // byte_index and byte_count
  kPlaceLineColumn = 2,  // line and column
  kPlaceRaw = 4,         // the first bytes of the report in the input
  kPlaceAll = 7,
};

struct ReportPlace {
  XML_Index byte_index = -1;  // XML_GetCurrentByteIndex
  int byte_count = 0;         // XML_GetCurrentByteCount
  XML_Size line = 0;          // XML_GetCurrentLineNumber
  XML_Size column = 0;        // XML_GetCurrentColumnNumber
  // From XML_GetInputContext: the bytes of the input from the report on,
  // as many as expat holds up to kRawBytes.
  static constexpr int kRawBytes = 4;
  char raw[kRawBytes] = {};
  int raw_length = 0;
};

// expat converts a document that it does not read as UTF-8 (UTF-16,
// ISO-8859-1) a buffer of kConvertBuffer bytes at a time, and reports a
// longer token of character data in as many fragments as it takes, each
// ending where the next character no longer fits: at least kLeastFullChunk
// bytes, since a UTF-8 character takes at most four. Such a cut is no piece
// of the document's: a fragment shorter than that ends its token, and only
// after a longer one does the builder ask where the next one lies.
inline constexpr int kConvertBuffer = 1024;
inline constexpr int kLeastFullChunk = kConvertBuffer - 3;

// The expat handlers' user data: the tree under construction.
struct Builder {
  Builder() = default;
  Builder(const Builder &) = delete;
  Builder &operator=(const Builder &) = delete;
  ~Builder() {
    if (run_gap) g_string_free(run_gap, TRUE);
    if (text_run) g_string_free(text_run, TRUE);
    if (lossy_text) g_hash_table_destroy(lossy_text);
    if (declared) g_ptr_array_free(declared, TRUE);
    if (child_counts) g_array_free(child_counts, TRUE);
  }

  DendrelNode *root = nullptr;
  OpenElements open;       // innermost element on top
  bool positions = false;  // each node records where its start tag begins
  Handlers handlers;

  // The parser whose reports the handlers get, which answers the place
  // queries below; null while the reports are replayed from another thread,
  // when `place` holds the parts (`place_parts`) carried with each report.
  XML_Parser parser = nullptr;
  LineCounter lines;  // answers for parser
  ReportPlace place;
  unsigned place_parts = 0;

  // A document fed in several pieces (XML_Parse calls) may have a run of
  // text cut where one piece ends: expat then reports it as two fragments.
  // The driver sets fresh_call before each call; the builder joins the two
  // parts as the one fragment that a single call would have reported. A
  // token longer than expat's conversion buffer is cut and joined alike.
  bool split_input = false;  // set before a call that is not the final one,
                             // so before the first report if ever
  bool fresh_call = false;
  XML_Index run_end = -1;      // input offset just past a fragment that may go on
  bool run_full = false;       // that fragment may have filled the conversion buffer
  bool run_has_text = false;   // that fragment stored text that may go on
  // The least length of a fragment that may go on, or that goes on after
  // the last; 0 while any may (split input, or after a fragment that may go
  // on): the one test of the common path.
  int careful_from = kLeastFullChunk;
  GString *run_gap = nullptr;  // the blanks trimmed from that text's end
  bool in_cdata = false;       // inside a CDATA section, where '&' is text
  // How the document writes '<' and '&': in bytes of 1 (unit 1) or in UTF-16
  // units of 2, with the character's byte first (LE) or second (BE); taken
  // from the top element's start tag, 0 until then.
  int unit = 0;
  int ascii_byte = 0;

  // Namespace mode: the prefix, URI, prefix, URI ... of the declarations
  // that expat reported for the start tag to come (owned strings); null
  // until a document declares any.
  GPtrArray *declared = nullptr;

  // Reading with DENDREL_PARSE_TEXT_RUNS: the character data since the last
  // tag, untrimmed; null in the default text model.
  GString *text_run = nullptr;

  // Counting what the tree drops, when the caller asked (null otherwise):
  // the caller's counts, and the elements already counted for text after a
  // child.
  DendrelLosses *losses = nullptr;
  GHashTable *lossy_text = nullptr;
  XML_CharacterDataHandler counted_text = nullptr;  // the builder's, called after

  // Reading with DENDREL_PARSE_FAITHFUL: the store every element points
  // into (one reference each), and each open depth's count of children so
  // far; null otherwise.
  tree::FaithfulDoc *faithful = nullptr;
  GArray *child_counts = nullptr;

  // Reporting progress (report_progress()): the caller's function, and the
  // start handler that the one reporting calls first; null otherwise.
  DendrelProgressFunc progress = nullptr;
  gpointer progress_data = nullptr;
  guint64 progress_total = 0;
  unsigned progress_countdown = 0;
  XML_StartElementHandler progress_start = nullptr;
};

// What a faithful read records of an element (faithful_read.cpp): at its
// start tag, once it is linked, and once its text is final.
void faithful_start(Builder *builder, DendrelNode *node) noexcept;
void faithful_end(Builder *builder, DendrelNode *node) noexcept;


// Chooses the handlers that build the tree (builder.cpp): the element,
// character data, namespace and CDATA handlers of the default text model.
void use_tree_handlers(Builder *builder) noexcept;

// Chooses the handlers of DENDREL_PARSE_TEXT_RUNS (text_runs.cpp); after
// use_tree_handlers().
void use_text_runs(Builder *builder) noexcept;

// Gives the innermost element the run of text read since the last tag,
// trimmed, and starts a new run: called at every tag in that model.
void end_whole_run(Builder *builder) noexcept;

// Chooses the handlers that count into losses what the tree drops
// (losses.cpp); after use_tree_handlers() and use_text_runs().
void count_losses(Builder *builder, DendrelLosses *losses) noexcept;

struct ReadOptions;
// Chooses a start handler that also reports the progress of the parse to
// options.progress (progress.cpp); after the others.
void report_progress(Builder *builder, const ReadOptions &options) noexcept;

// Where the last run of text reported ends, if it may go on (-1: it may
// not); then fragments short of a full conversion buffer may not take the
// common path.
inline void note_run_end(Builder *state, XML_Index end) noexcept {
  state->run_end = end;
  state->careful_from = state->split_input || end >= 0 ? 0 : kLeastFullChunk;
}

// What the builder learns before each XML_Parse call: whether the input
// comes in several calls, and that a call begins. A pull reader also calls
// one "not split" (for all but positions) that begins and ends where no run
// of text goes on, after one that ended so: no fragment before it goes on.
inline void begin_input_call(Builder *builder, bool split_input) noexcept {
  builder->split_input = split_input;
  builder->fresh_call = true;
  if (split_input)
    builder->careful_from = 0;
  else if (builder->run_end >= 0)
    note_run_end(builder, -1);
}

// What expat says of the report being made, as far as `parts` (PlacePart
// bits) ask, written into those parts of place: the one place where a parse
// asks expat where a report lies, for the handlers of a one-thread parse and
// for the encoder of a two-thread one. lines answers for parser (see
// LineCounter for split_input).
inline void capture_place(XML_Parser parser, LineCounter &lines, bool split_input, unsigned parts,
                          ReportPlace *place) noexcept {
  if (parts & kPlaceOffsets) {
    place->byte_index = XML_GetCurrentByteIndex(parser);
    place->byte_count = XML_GetCurrentByteCount(parser);
  }
  if (parts & kPlaceLineColumn) lines.locate(parser, split_input, &place->line, &place->column);
  if (parts & kPlaceRaw) {
    int offset = 0;
    int size = 0;
    const char *input = XML_GetInputContext(parser, &offset, &size);
    place->raw_length = 0;
    if (input && offset >= 0 && size > offset) {
      int available = size - offset;
      place->raw_length = available < ReportPlace::kRawBytes ? available : ReportPlace::kRawBytes;
      std::memcpy(place->raw, input + offset, static_cast<std::size_t>(place->raw_length));
    }
  }
}

// The place queries of the handlers: what expat says of the report being
// made, or what was carried with a replayed one. Asking for a part that
// place_needs() did not name is a fault of the builder, caught here.
[[noreturn]] void place_not_carried() noexcept;

inline const ReportPlace &report_place(Builder *builder, unsigned part) noexcept {
  if (builder->parser)
    capture_place(builder->parser, builder->lines, builder->split_input, part, &builder->place);
  else if (!(builder->place_parts & part))
    place_not_carried();
  return builder->place;
}
inline XML_Index report_byte_index(Builder *builder) noexcept {
  return report_place(builder, kPlaceOffsets).byte_index;
}
inline int report_byte_count(Builder *builder) noexcept {
  return report_place(builder, kPlaceOffsets).byte_count;
}
// Line from 1, column from 0.
inline void report_line_column(Builder *builder, XML_Size *line, XML_Size *column) noexcept {
  const ReportPlace &place = report_place(builder, kPlaceLineColumn);
  *line = place.line;
  *column = place.column;
}
// The raw bytes of the report at hand, at least `wanted` of them (at most
// ReportPlace::kRawBytes), or null.
inline const char *report_raw(Builder *builder, int wanted) noexcept {
  const ReportPlace &place = report_place(builder, kPlaceRaw);
  return place.raw_length >= wanted ? place.raw : nullptr;
}

// Which place parts (PlacePart bits) the handlers ask for, by kind of
// report, for input fed in one call or in several (split_input). Called from
// the parsing thread of a two-thread parse: it may read only what does not
// change during a parse.
struct PlaceNeeds {
  unsigned parts[kReportKinds] = {};
  unsigned &operator[](ReportKind kind) noexcept { return parts[static_cast<unsigned>(kind)]; }
  unsigned operator[](ReportKind kind) const noexcept { return parts[static_cast<unsigned>(kind)]; }
};
PlaceNeeds place_needs(const Builder &builder, bool split_input) noexcept;

// The handlers that build the tree, with a Builder as user data: installed
// in expat by a one-thread parse, called with the replayed reports by a
// two-thread one. A handler must not act on the parser (stop it, change a
// setting): in a two-thread parse, expat has gone on by then. End element
// reports are replayed without the name (null): the builder needs none.
void on_start_element(void *builder, const XML_Char *name, const XML_Char **attributes) noexcept;
void on_end_element(void *builder, const XML_Char *name) noexcept;
void on_character_data(void *builder, const XML_Char *fragment, int length) noexcept;
void on_namespace_start(void *builder, const XML_Char *prefix, const XML_Char *uri) noexcept;
void on_namespace_end(void *builder, const XML_Char *prefix) noexcept;
void on_cdata_start(void *builder) noexcept;
void on_cdata_end(void *builder) noexcept;

// Makes builder the user data of parser and installs the handlers chosen
// for it.
void install_handlers(XML_Parser parser, Builder *builder) noexcept;

// A pull reader's skip: releases the innermost element, whose start tag
// was the last report, and unlinks it from its parent (the root goes, and
// root becomes null). The reports of its content are then not given to the
// handlers; skipped_element_ended() is called at its end tag instead.
void drop_started_element(Builder *builder) noexcept;
void skipped_element_ended(Builder *builder) noexcept;

// Learns how the document writes '<' (Builder::unit) from the start tag
// just reported, the document's first: for a filtered read, whose first
// top may come later.
void note_unit(Builder *builder) noexcept;

// A filtered read: the start tag just reported builds nothing, so the
// namespace declarations that expat reported for it are forgotten.
inline void forget_declarations(Builder *builder) noexcept {
  if (builder->declared) g_ptr_array_set_size(builder->declared, 0);
}

// Gives every element still open its text and returns the root (or null),
// leaving builder empty. The caller owns the tree.
DendrelNode *take_tree(Builder *builder) noexcept;

}  // namespace dendrel::read

#endif
