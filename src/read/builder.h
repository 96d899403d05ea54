// The document builder: the expat handlers and the state they build one
// tree in. Never installed.
#ifndef DENDREL_READ_BUILDER_H
#define DENDREL_READ_BUILDER_H

#include <expat.h>

#include "dendrel.h"
#include "read/open_elements.h"

namespace dendrel::read {

// expat's namespace separator in namespace mode, and the character at which
// element names are split into URI and local name: the two must agree.
inline constexpr XML_Char kNamespaceSeparator = '*';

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
  }

  DendrelNode *root = nullptr;
  OpenElements open;  // innermost element on top
  bool positions = false;  // each node records where its start tag begins

  // A document fed in several pieces (XML_Parse calls) may have a run of
  // text cut where one piece ends: expat then reports it as two fragments.
  // The driver sets fresh_call before each call; the builder joins the two
  // parts as the one fragment that a single call would have reported.
  XML_Parser parser = nullptr;
  bool split_input = false;  // set before a call that is not the final one,
                             // so before the first report if ever
  bool fresh_call = false;
  XML_Index run_end = -1;      // input offset just past a fragment that may go on
  bool run_has_text = false;   // that fragment stored text that may go on
  GString *run_gap = nullptr;  // the blanks trimmed from that text's end
  bool in_cdata = false;       // inside a CDATA section, where '&' is text
  // How the document writes '<' and '&': in bytes of 1 (unit 1) or in UTF-16
  // units of 2, with the character's byte first (LE) or second (BE); taken
  // from the first start tag of split input, 0 until then.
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
};

// Installs the handlers of DENDREL_PARSE_TEXT_RUNS (text_runs.cpp).
void use_text_runs(XML_Parser parser, Builder *builder) noexcept;

// Gives the innermost element the run of text read since the last tag,
// trimmed, and starts a new run: called at every tag in that model.
void end_whole_run(Builder *builder) noexcept;

// Installs the handlers that count into losses what the tree drops
// (losses.cpp); after install_handlers and use_text_runs.
void count_losses(XML_Parser parser, Builder *builder, DendrelLosses *losses) noexcept;

// The character data handler that the text model installed, for a handler
// that looks at the data before the builder does; fragment_handler() is
// that of the default model (builder.cpp).
XML_CharacterDataHandler text_handler(const Builder *builder) noexcept;
XML_CharacterDataHandler fragment_handler() noexcept;

// Makes builder the user data of parser and installs the element, character
// data and namespace handlers that build the tree.
void install_handlers(XML_Parser parser, Builder *builder) noexcept;

// Gives every element still open its text and returns the root (or null),
// leaving builder empty. The caller owns the tree.
DendrelNode *take_tree(Builder *builder) noexcept;

}  // namespace dendrel::read

#endif
