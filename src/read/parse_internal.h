// The parse driver shared by the reading entry points: one expat parser
// building one tree. Never installed.
#ifndef DENDREL_READ_PARSE_INTERNAL_H
#define DENDREL_READ_PARSE_INTERNAL_H

#include <expat.h>

#include <cstddef>

#include "dendrel.h"
#include "read/open_elements.h"
#include "tree/tree_internal.h"

namespace dendrel::read {

enum class Mode {
  plain,       // names as written, namespace declarations as attributes
  namespaces,  // expat's namespace processing, URI and local name apart
};

// expat's namespace separator in namespace mode, and the character at which
// element names are split into URI and local name: the two must agree.
inline constexpr XML_Char kNamespaceSeparator = '*';

// How a parse ended, for callers that report expat's verdict. error is
// XML_ERROR_NONE when expat accepted the whole input, XML_ERROR_NO_MEMORY
// when no parser could be made (line and column then stay 0).
struct ParseStatus {
  XML_Error error = XML_ERROR_NONE;
  XML_Size line = 0;    // 1-based, where expat stopped
  XML_Size column = 0;  // 0-based, as expat counts
  // Offset of that place from the first byte fed, or -1 when unknown; lets
  // a caller look at the bytes expat stopped on.
  XML_Index byte_index = -1;
};

// The largest piece handed to expat in one call. expat copies each piece
// into a buffer it grows in powers of two and refuses one past 1 GiB, so a
// piece stays well below that, with room for an unfinished token carried
// over from the previous piece.
inline constexpr std::size_t kMaxPiece = (std::size_t{1} << 29) - (std::size_t{1} << 20);

// How many of the first `available` bytes of a longer input to hand expat as
// one piece: up to just before the last '<' near the end, where character
// data outside CDATA sections never continues, so that the cut does not
// split a run of text in two. Without such a '<', all of them.
std::size_t piece_length(const char *data, std::size_t available) noexcept;

// The expat handlers' user data: the tree under construction.
struct DendrelParseState {
  DendrelParseState() = default;
  DendrelParseState(const DendrelParseState &) = delete;
  DendrelParseState &operator=(const DendrelParseState &) = delete;
  ~DendrelParseState() {
    if (run_gap) g_string_free(run_gap, TRUE);
  }

  DendrelNode *root = nullptr;
  OpenElements open;  // innermost element on top
  bool positions = false;  // each node records where its start tag begins

  // A document fed in several XML_Parse calls may have a run of text cut
  // where one call ends: expat then reports it as two pieces. The driver
  // sets fresh_call before each call; the builder joins the two parts as
  // the one piece that a single call would have reported.
  XML_Parser parser = nullptr;
  bool split_input = false;  // set before a call that is not the final one,
                             // so before the first report if ever
  bool fresh_call = false;
  XML_Index run_end = -1;      // input offset just past a piece that may go on
  bool run_has_text = false;   // that piece stored text that may go on
  GString *run_gap = nullptr;  // the blanks trimmed from that text's end
};

// Makes state the user data of parser and installs the element, character
// data and namespace handlers that build the tree.
void install_handlers(XML_Parser parser, DendrelParseState *state) noexcept;

// Gives every element still open its text and returns the root (or null),
// leaving state empty. The caller owns the tree.
DendrelNode *take_tree(DendrelParseState *state) noexcept;

// One parse, from creating the parser to handing over the tree. Input comes
// either from the caller's memory (feed) or is written straight into
// expat's own buffer (room, then parse_room), which spares a copy of a
// whole file. Once expat stops with an error, further input is ignored.
// A tree that is never taken with finish() is released with the object.
class TreeParse {
 public:
  // positions: each node records where its start tag begins.
  explicit TreeParse(Mode mode, bool positions = false) noexcept;
  ~TreeParse();
  TreeParse(const TreeParse &) = delete;
  TreeParse &operator=(const TreeParse &) = delete;

  // False when expat could not make a parser; nothing can be fed then.
  bool has_parser() const noexcept { return parser_ != nullptr; }

  // Hands expat length bytes, in pieces of at most kMaxPiece, the last one
  // with the final flag when final is set. False once expat has stopped.
  bool feed(const char *data, std::size_t length, bool final) noexcept;

  // Room for length bytes (at most kMaxPiece) inside expat; null when expat
  // refuses or has stopped. Valid until the next call on this object.
  char *room(std::size_t length) noexcept;

  // Parses the first length bytes written into the last room().
  bool parse_room(std::size_t length, bool final) noexcept;

  // Frees the parser and hands over the tree built so far; status, when
  // not null, receives how expat ended.
  DendrelNode *finish(ParseStatus *status) noexcept;

 private:
  bool note_result(XML_Status result) noexcept;

  XML_Parser parser_;
  DendrelParseState state_;
  bool stopped_;
};

// Parses length bytes at data, which are not changed or kept, and returns
// the tree's root or null; a document expat rejects gives the tree built
// until it stopped. positions as for TreeParse.
DendrelNode *parse_buffer(const char *data, std::size_t length, Mode mode, ParseStatus *status,
                          bool positions = false) noexcept;

// Reads the regular file at path into a parse of that mode and returns the
// tree, or null; failures to open or examine the file are logged at debug
// level.
DendrelNode *dendrel_readfile(const char *path, Mode mode) noexcept;

}  // namespace dendrel::read

#endif
