// The parser's lifecycle and the feeding of input to it.
#include "read/driver.h"

#include <climits>
#include <cstring>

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
TreeParse::TreeParse(Mode mode, std::size_t piece_size) noexcept
    : parser_(create_parser(mode)),
      piece_size_(piece_size == 0          ? 1
                  : piece_size < kMaxPiece ? piece_size
                                           : kMaxPiece),
      stopped_(!parser_) {
  if (!parser_) return;
  install_handlers(parser_, &builder_);
  XML_SetReturnNSTriplet(parser_, 0);
}

TreeParse::~TreeParse() { dendrel_free_tree(finish(nullptr)); }

bool TreeParse::note_result(XML_Status result) noexcept {
  if (result != XML_STATUS_OK) stopped_ = true;
  return !stopped_;
}

XML_Error TreeParse::error() const noexcept {
  return parser_ ? XML_GetErrorCode(parser_) : XML_ERROR_NO_MEMORY;
}

void TreeParse::begin_piece(bool final) noexcept {
  if (!final) builder_.split_input = true;
  builder_.fresh_call = true;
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

DendrelNode *TreeParse::finish(ParseStatus *status) noexcept {
  if (status) {
    *status = ParseStatus{};
    if (!parser_) status->error = XML_ERROR_NO_MEMORY;
  }
  if (parser_) {
    if (status) {
      status->error = XML_GetErrorCode(parser_);
      // expat counts lines only when asked, by scanning every byte parsed
      // since the last question: a parse that succeeded and built a tree
      // reports no place, so it is spared that second pass over the input.
      if (status->error != XML_ERROR_NONE || !builder_.root) {
        status->line = XML_GetCurrentLineNumber(parser_);
        status->column = XML_GetCurrentColumnNumber(parser_);
        status->byte_index = XML_GetCurrentByteIndex(parser_);
      }
      if (status->error != XML_ERROR_NONE) keep_stop_bytes(parser_, status);
    }
    XML_ParserFree(parser_);
    parser_ = nullptr;
  }
  stopped_ = true;
  return take_tree(&builder_);
}

DendrelNode *parse_buffer(const char *data, std::size_t length, Mode mode, ParseStatus *status,
                          std::size_t piece_size, const ReadOptions &options) noexcept {
  TreeParse parse(mode, piece_size);
  parse.configure(options);
  parse.feed(data, length, true);
  return parse.finish(status);
}

void TreeParse::configure(const ReadOptions &options) noexcept {
  builder_.positions = options.positions;
  if (!parser_) return;
  if (options.text_runs) use_text_runs(parser_, &builder_);
  if (options.losses) count_losses(parser_, &builder_, options.losses);
}

}  // namespace dendrel::read
