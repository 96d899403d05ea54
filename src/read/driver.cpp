// The parser's lifecycle and the feeding of input to it.
#include "read/driver.h"

#include <climits>
#include <cstring>

#include "read/pipeline.h"

namespace dendrel::read {
namespace {

// How far back from a piece's end to look for a '<' to cut before.
constexpr std::size_t kCutSearch = std::size_t{1} << 20;

static_assert(kMaxPiece <= INT_MAX, "expat takes a piece's length as an int");

XML_Parser create_parser(Mode mode) noexcept {
  // No encoding is given: expat tells it from the document.
  return mode == Mode::namespaces ? XML_ParserCreateNS(nullptr, kNamespaceSeparator)
                                  : XML_ParserCreate(nullptr);
}

// expat keeps the bytes around the place it stopped on (XML_CONTEXT_BYTES),
// which is all that judging them needs.
void keep_stop_bytes(XML_Parser parser, ParseStatus *status) noexcept {
  int offset = 0;
  int size = 0;
  const char *context = XML_GetInputContext(parser, &offset, &size);
  if (!context || offset < 0 || offset >= size) return;
  auto available = static_cast<std::size_t>(size - offset);
  status->stop_length =
      available < sizeof status->stop_bytes ? available : sizeof status->stop_bytes;
  std::memcpy(status->stop_bytes, context + offset, status->stop_length);
}

}  // namespace

// Without a '<', the cut is kept from falling between a CR and what follows
// it, where it can: expat counts a CR LF cut in two outside the top element
// as two line breaks.
std::size_t piece_length(const char *data, std::size_t available) noexcept {
  std::size_t window = available < kCutSearch ? available : kCutSearch;
  const void *found = memrchr(data + (available - window), '<', window);
  if (found && found != data)
    return static_cast<std::size_t>(static_cast<const char *>(found) - data);
  if (available > 1 && data[available - 1] == '\r') return available - 1;
  return available;
}

// No external entity handler is installed, so expat never loads an external
// entity, and its guard against entity amplification stays at its default.
TreeParse::TreeParse(Mode mode, std::size_t piece_size, Builder *builder,
                     pipeline::Encoder *encoder) noexcept
    : parser_(create_parser(mode)),
      builder_(builder),
      encoder_(encoder),
      piece_size_(piece_size == 0          ? 1
                  : piece_size < kMaxPiece ? piece_size
                                           : kMaxPiece),
      stopped_(!parser_) {
  if (!parser_) return;
  if (encoder_)
    pipeline::install_encoder(parser_, encoder_);
  else
    install_handlers(parser_, builder_);
  XML_SetReturnNSTriplet(parser_, 0);
}

TreeParse::~TreeParse() {
  if (parser_) XML_ParserFree(parser_);
}

bool TreeParse::note_result(XML_Status result) noexcept {
  if (result != XML_STATUS_OK) stopped_ = true;
  return !stopped_;
}

XML_Error TreeParse::error() const noexcept {
  return parser_ ? XML_GetErrorCode(parser_) : XML_ERROR_NO_MEMORY;
}

void TreeParse::begin_piece(bool final) noexcept {
  if (!final) split_input_ = true;
  if (encoder_)
    pipeline::begin_call(encoder_, split_input_);
  else
    begin_input_call(builder_, split_input_);
}

bool TreeParse::feed(const char *data, std::size_t length, bool final) noexcept {
  while (!stopped_ && length > piece_size_) {
    std::size_t piece = piece_length(data, piece_size_);
    begin_piece(false);
    fed_ += piece;
    note_result(XML_Parse(parser_, data, static_cast<int>(piece), 0));
    data += piece;
    length -= piece;
  }
  if (stopped_) return false;
  begin_piece(final);
  fed_ += length;
  return note_result(XML_Parse(parser_, data, static_cast<int>(length), final));
}

char *TreeParse::room(std::size_t length) noexcept {
  if (stopped_ || length > piece_size_) return nullptr;
  // At least one byte, so that an empty piece also gets a real address.
  void *buffer = XML_GetBuffer(parser_, length ? static_cast<int>(length) : 1);
  if (!buffer) stopped_ = true;
  return static_cast<char *>(buffer);
}

bool TreeParse::parse_room(std::size_t length, bool final) noexcept {
  if (stopped_) return false;
  begin_piece(final);
  fed_ += length;
  return note_result(XML_ParseBuffer(parser_, static_cast<int>(length), final));
}

void TreeParse::end(ParseStatus *status, bool saw_element) noexcept {
  report(status, saw_element);
  if (parser_) {
    XML_ParserFree(parser_);
    parser_ = nullptr;
  }
  stopped_ = true;
}

void TreeParse::report(ParseStatus *status, bool saw_element) const noexcept {
  if (!status) return;
  parser_status(parser_, status, saw_element);
}

void parser_status(XML_Parser parser, ParseStatus *status, bool saw_element) noexcept {
  *status = ParseStatus{};
  if (!parser) {
    status->error = XML_ERROR_NO_MEMORY;
    return;
  }
  status->error = XML_GetErrorCode(parser);
  // expat counts lines only when asked, by scanning every byte parsed
  // since the last question: a parse that succeeded and built a tree
  // reports no place, so it is spared that second pass over the input.
  if (status->error != XML_ERROR_NONE || !saw_element) {
    status->line = XML_GetCurrentLineNumber(parser);
    status->column = XML_GetCurrentColumnNumber(parser);
    status->byte_index = XML_GetCurrentByteIndex(parser);
  }
  if (status->error != XML_ERROR_NONE) keep_stop_bytes(parser, status);
}

DendrelNode *run_parse(const ParseSetup &setup, ParseStatus *status, FeedFunction feed,
                       void *context) noexcept {
  DendrelNode *root = nullptr;
  if (setup.size >= setup.options.threads.threshold &&
      run_two_thread_parse(setup, status, feed, context, &root))
    return root;
  Builder builder;
  choose_handlers(&builder, setup.options);
  TreeParse parse(setup.mode, setup.piece_size, &builder, nullptr);
  feed(parse, context);
  parse.end(status, builder.root != nullptr);
  return take_tree(&builder);
}

DendrelNode *parse_buffer(const char *data, std::size_t length, Mode mode, ParseStatus *status,
                          std::size_t piece_size, const ReadOptions &options) noexcept {
  return read_tree(ParseSetup{mode, length, piece_size, options}, status,
                   [&](TreeParse &parse) { parse.feed(data, length, true); });
}

void choose_handlers(Builder *builder, const ReadOptions &options) noexcept {
  builder->positions = options.positions;
  builder->faithful = options.faithful_doc;
  if (builder->faithful) builder->child_counts = g_array_new(FALSE, TRUE, sizeof(guint32));
  use_tree_handlers(builder);
  if (options.text_runs) use_text_runs(builder);
  if (options.losses) count_losses(builder, options.losses);
  if (options.progress) report_progress(builder, options);
  if (options.watch) options.watch(builder);
}

}  // namespace dendrel::read
