// The parse driver shared by every reading entry point: one expat parser
// building one tree from input handed to it in pieces. Never installed.
#ifndef DENDREL_READ_DRIVER_H
#define DENDREL_READ_DRIVER_H

#include <expat.h>

#include <pthread.h>

#include <cstddef>
#include <type_traits>

#include "dendrel.h"
#include "read/builder.h"

namespace dendrel::read {

enum class Mode {
  plain,       // names as written, namespace declarations as attributes
  namespaces,  // expat's namespace processing, URI and local name apart
};

// How a parse ended, for callers that report expat's verdict. error is
// XML_ERROR_NONE when expat accepted the whole input, XML_ERROR_NO_MEMORY
// when no parser could be made (line and column then stay 0). The place is
// filled in only for a parse that failed or built no tree.
struct ParseStatus {
  XML_Error error = XML_ERROR_NONE;
  XML_Size line = 0;    // 1-based, where expat stopped
  XML_Size column = 0;  // 0-based, as expat counts
  // Offset of that place from the first byte fed, or -1 when unknown; lets
  // a caller look at the bytes expat stopped on.
  XML_Index byte_index = -1;
  // Up to four of the bytes from that place on, as far as expat still held
  // them, for a caller that kept no copy of the input; only after an error.
  char stop_bytes[4] = {};
  std::size_t stop_length = 0;
};

// The largest piece of input handed to expat in one call. expat copies each
// piece into a buffer it grows in powers of two and refuses one past 1 GiB,
// so a piece stays well below that, with room for an unfinished token
// carried over from the previous piece.
inline constexpr std::size_t kMaxPiece = (std::size_t{1} << 29) - (std::size_t{1} << 20);

// How many of the first `available` bytes of a longer input to hand expat as
// one piece: up to just before the last '<' near the end, where character
// data outside CDATA sections never continues, so that the cut does not
// split a run of text in two. Without such a '<', all of them but a CR at
// the end.
std::size_t piece_length(const char *data, std::size_t available) noexcept;

// How a parse may use a second thread: from `threshold` bytes of input up,
// expat runs in a thread of its own while the calling thread builds. The
// entry points take the default; DENDREL_PARSE_ONE_THREAD, and tests that
// compare the two ways, ask for one thread with kNever, and tests force two
// threads with 0. block_size, when not 0, replaces the size of the blocks
// in which the reports travel (scaled to the input otherwise); tests make
// it small so that reports of every kind straddle blocks. start_thread
// stands in for pthread_create, for tests of a thread that cannot be made.
// The threshold is bench/threshold's break-even on realistic documents:
// below about 64 KiB the thread's start and the hand-over of the first
// blocks cost more than building beside expat saves
// (bench/results/choices.md).
#ifndef DENDREL_TWO_THREAD_THRESHOLD
#define DENDREL_TWO_THREAD_THRESHOLD (std::size_t{64} << 10)
#endif
#ifndef DENDREL_TWO_THREAD_BLOCK
#define DENDREL_TWO_THREAD_BLOCK 0
#endif
struct ThreadUse {
  static constexpr std::size_t kNever = ~std::size_t{0};
  std::size_t threshold = DENDREL_TWO_THREAD_THRESHOLD;
  std::size_t block_size = DENDREL_TWO_THREAD_BLOCK;
  int (*start_thread)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) = nullptr;
};

// What a reader asks of a parse beyond its mode.
struct ReadOptions {
  bool text_runs = false;
  bool positions = false;  // each node records where its start tag begins
  DendrelLosses *losses = nullptr;  // zeroed and filled when not null
  ThreadUse threads = ThreadUse{};
  bool faithful = false;  // DENDREL_PARSE_FAITHFUL: parse_faithful() makes the store
  tree::FaithfulDoc *faithful_doc = nullptr;  // the store a faithful parse fills
  // Called now and then as the parse goes, with the bytes parsed so far
  // of progress_total (dendrel_load_file_progress()); null for none.
  DendrelProgressFunc progress = nullptr;
  gpointer progress_data = nullptr;
  guint64 progress_total = 0;
  // For tests that watch the reports: called with the builder after its
  // handlers are chosen, to change them.
  void (*watch)(Builder *builder) noexcept = nullptr;
};

// Chooses, for options, the handlers that builder builds its tree with.
void choose_handlers(Builder *builder, const ReadOptions &options) noexcept;

namespace pipeline {
class Encoder;
}

// The feeding side of one parse: expat and the input handed to it. Input
// comes either from the caller's memory (feed) or is written straight into
// expat's own buffer (room, then parse_room), which spares a copy of a
// whole file. Input longer than piece_size goes to expat in several pieces
// of at most piece_size bytes each, cut as piece_length() cuts them; only
// documents past kMaxPiece need that, and tests ask for tiny pieces to run
// the same code on small ones. Once expat stops with an error, further
// input is ignored. The reports go to the builder (one thread) or to the
// encoder of a two-thread parse, in whose parsing thread the object then
// lives; run_parse() makes it.
class TreeParse {
 public:
  TreeParse(Mode mode, std::size_t piece_size, Builder *builder,
            pipeline::Encoder *encoder) noexcept;
  ~TreeParse();
  TreeParse(const TreeParse &) = delete;
  TreeParse &operator=(const TreeParse &) = delete;

  // The largest piece this parse hands expat: between 1 and kMaxPiece.
  std::size_t piece_size() const noexcept { return piece_size_; }

  // False once expat has stopped, or when no parser could be made.
  bool running() const noexcept { return !stopped_; }

  // Why expat stopped; XML_ERROR_NONE while it runs or after it accepted
  // the input.
  XML_Error error() const noexcept;

  // Hands expat length bytes, in pieces of at most piece_size(), the last
  // one with the final flag when final is set. False once expat has stopped.
  bool feed(const char *data, std::size_t length, bool final) noexcept;

  // Room for length bytes (at most piece_size()) inside expat; null when
  // expat refuses or has stopped. Valid until the next call on this object.
  char *room(std::size_t length) noexcept;

  // Parses the first length bytes written into the last room() as one piece.
  bool parse_room(std::size_t length, bool final) noexcept;

  // How many bytes expat has been handed so far.
  std::size_t fed() const noexcept { return fed_; }

  // Frees the parser and stores how expat ended in status, when not null;
  // saw_element tells whether any start tag was reported (the place where
  // expat stopped is asked for only when it failed or there was none).
  void end(ParseStatus *status, bool saw_element) noexcept;

  // What end() stores in status, without freeing the parser: for the
  // helper of a two-thread parse, which hands the last reports over before
  // it frees the parser (and expat's copy of the input with it).
  void report(ParseStatus *status, bool saw_element) const noexcept;

 private:
  bool note_result(XML_Status result) noexcept;
  void begin_piece(bool final) noexcept;

  XML_Parser parser_;
  Builder *builder_;
  pipeline::Encoder *encoder_;
  std::size_t piece_size_;
  std::size_t fed_ = 0;
  bool stopped_;
  bool split_input_ = false;
};

// What TreeParse::end() stores in status, for any parser (null: none could
// be made).
void parser_status(XML_Parser parser, ParseStatus *status, bool saw_element) noexcept;

// Feeds one parse: called once, with the TreeParse to hand the input to, in
// the parsing thread (the calling thread or the helper of a two-thread
// parse); context is the caller's.
using FeedFunction = void (*)(TreeParse &parse, void *context);

// How one parse is set up: its mode, about how many bytes it will read
// (which decides on a second thread and the size of its blocks; it need not
// be exact), the size of its pieces (see TreeParse) and its options.
struct ParseSetup {
  Mode mode;
  std::size_t size;
  std::size_t piece_size = kMaxPiece;
  ReadOptions options = ReadOptions{};
};

// One parse, from creating the parser to handing over the tree built until
// expat stopped. status, when not null, receives how expat ended.
DendrelNode *run_parse(const ParseSetup &setup, ParseStatus *status, FeedFunction feed,
                       void *context) noexcept;

// run_parse with a callable for feed.
template <typename Feed>
DendrelNode *read_tree(const ParseSetup &setup, ParseStatus *status, Feed &&feed) noexcept {
  using Callable = std::remove_reference_t<Feed>;
  return run_parse(
      setup, status,
      [](TreeParse &parse, void *context) { (*static_cast<Callable *>(context))(parse); }, &feed);
}

// The two-thread parse of run_parse (pipeline.cpp). False, with nothing
// done, when no thread could be made.
bool run_two_thread_parse(const ParseSetup &setup, ParseStatus *status, FeedFunction feed,
                          void *context, DendrelNode **root) noexcept;

// Parses length bytes at data, which are not changed or kept, and returns
// the tree's root or null; a document expat rejects gives the tree built
// until it stopped.
DendrelNode *parse_buffer(const char *data, std::size_t length, Mode mode, ParseStatus *status,
                          std::size_t piece_size = kMaxPiece,
                          const ReadOptions &options = ReadOptions{}) noexcept;

}  // namespace dendrel::read

#endif
