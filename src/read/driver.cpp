// The parser's lifecycle and the feeding of input to it.
#include <climits>
#include <cstring>

#include "read/parse_internal.h"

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

}  // namespace

std::size_t piece_length(const char *data, std::size_t available) noexcept {
  std::size_t window = available < kCutSearch ? available : kCutSearch;
  const void *found = memrchr(data + (available - window), '<', window);
  if (!found || found == data) return available;
  return static_cast<std::size_t>(static_cast<const char *>(found) - data);
}

// No external entity handler is installed, so expat never loads an external
// entity, and its guard against entity amplification stays at its default.
TreeParse::TreeParse(Mode mode, bool positions) noexcept
    : parser_(create_parser(mode)), stopped_(!parser_) {
  state_.positions = positions;
  if (!parser_) return;
  install_handlers(parser_, &state_);
  XML_SetReturnNSTriplet(parser_, 0);
}

TreeParse::~TreeParse() { dendrel_free_tree(finish(nullptr)); }

bool TreeParse::note_result(XML_Status result) noexcept {
  if (result != XML_STATUS_OK) stopped_ = true;
  return !stopped_;
}

bool TreeParse::feed(const char *data, std::size_t length, bool final) noexcept {
  while (!stopped_ && length > kMaxPiece) {
    std::size_t piece = piece_length(data, kMaxPiece);
    state_.split_input = true;
    state_.fresh_call = true;
    note_result(XML_Parse(parser_, data, static_cast<int>(piece), 0));
    data += piece;
    length -= piece;
  }
  if (stopped_) return false;
  if (!final) state_.split_input = true;
  state_.fresh_call = true;
  return note_result(XML_Parse(parser_, data, static_cast<int>(length), final));
}

char *TreeParse::room(std::size_t length) noexcept {
  if (stopped_ || length > kMaxPiece) return nullptr;
  // At least one byte, so that an empty piece also gets a real address.
  void *buffer = XML_GetBuffer(parser_, length ? static_cast<int>(length) : 1);
  if (!buffer) stopped_ = true;
  return static_cast<char *>(buffer);
}

bool TreeParse::parse_room(std::size_t length, bool final) noexcept {
  if (stopped_) return false;
  if (!final) state_.split_input = true;
  state_.fresh_call = true;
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
      status->line = XML_GetCurrentLineNumber(parser_);
      status->column = XML_GetCurrentColumnNumber(parser_);
      status->byte_index = XML_GetCurrentByteIndex(parser_);
    }
    XML_ParserFree(parser_);
    parser_ = nullptr;
  }
  stopped_ = true;
  return take_tree(&state_);
}

DendrelNode *parse_buffer(const char *data, std::size_t length, Mode mode, ParseStatus *status,
                          bool positions) noexcept {
  TreeParse parse(mode, positions);
  parse.feed(data, length, true);
  return parse.finish(status);
}

}  // namespace dendrel::read
