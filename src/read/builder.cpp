// The expat handlers that turn a document's reports into a tree.
//
// Every open element sits on a stack with the tail of its children list and
// the length of its text, so that appending a child or a piece of text costs
// O(1) whatever the document's size, depth or length of text.
#include <cstring>

#include "read/parse_internal.h"
#include "tree/node_record.h"

namespace dendrel::read {
namespace {

using tree::copy_bytes;

DendrelParseState *state_of(void *user_data) noexcept {
  return static_cast<DendrelParseState *>(user_data);
}

// Split at the last separator: a namespace URI may hold the character.
void set_name_and_namespace(DendrelNode *node, const XML_Char *name) noexcept {
  gsize length = std::strlen(name);
  const void *found = memrchr(name, kNamespaceSeparator, length);
  if (!found) {
    node->name = copy_bytes(name, length);
    node->namespace_uri = nullptr;
    return;
  }
  auto uri_length = static_cast<gsize>(static_cast<const char *>(found) - name);
  node->namespace_uri = copy_bytes(name, uri_length);
  node->name = copy_bytes(name + uri_length + 1, length - uri_length - 1);
}

void add_attributes(DendrelNode *node, const XML_Char **attributes) noexcept {
  GList *last = nullptr;
  for (const XML_Char **pair = attributes; pair[0]; pair += 2)
    tree::append_new_attribute(node, pair[0], pair[1], &last);
}

// The node as dendrel_create_node() makes it (with a position when extras
// says so), every field written once.
DendrelNode *new_element(const XML_Char *name, const XML_Char **attributes,
                         unsigned extras) noexcept {
  auto *record = static_cast<tree::NodeRecord *>(g_malloc(tree::record_size(extras)));
  record->last_child = nullptr;
  record->self_link = reinterpret_cast<GList *>(static_cast<std::uintptr_t>(extras));
  DendrelNode *node = &record->node;
  node->parent = nullptr;
  set_name_and_namespace(node, name);
  node->text = nullptr;
  node->attributes = nullptr;
  add_attributes(node, attributes);
  node->children = nullptr;
  node->depth = 0;
  return node;
}

guint32 saturated(XML_Size value) noexcept {
  return value > G_MAXUINT32 ? G_MAXUINT32 : static_cast<guint32>(value);
}

// In the start handler expat's position is the start tag's first byte; its
// column counts from 0.
[[gnu::noinline]] void record_position(XML_Parser parser, DendrelNode *node) noexcept {
  tree::Position *position = tree::position_of(node);
  position->line = saturated(XML_GetCurrentLineNumber(parser));
  XML_Size column = XML_GetCurrentColumnNumber(parser);
  position->column = column >= G_MAXUINT32 ? G_MAXUINT32 : static_cast<guint32>(column + 1);
}

// Any report but character data ends a run of text.
void end_text_run(DendrelParseState *state) noexcept {
  state->fresh_call = false;
  state->run_end = -1;
}

void on_start_element(void *user_data, const XML_Char *name, const XML_Char **attributes) noexcept {
  DendrelParseState *state = state_of(user_data);
  end_text_run(state);
  // expat reports one top element only; anything else would have no place.
  if (state->root && state->open.empty()) return;
  DendrelNode *node = new_element(name, attributes, state->positions ? tree::kHasPosition : 0);
  if (state->positions) record_position(state->parser, node);
  if (state->open.empty()) {
    state->root = node;
  } else {
    OpenElement &parent = state->open.top();
    tree::append_new_child(parent.node, node, &parent.last_child);
  }
  state->open.push(node);
}

void on_end_element(void *user_data, const XML_Char * /*name*/) noexcept {
  DendrelParseState *state = state_of(user_data);
  end_text_run(state);
  if (!state->open.empty()) state->open.close_top();
}

bool is_blank(char byte) noexcept { return g_ascii_isspace(byte); }

const char *skip_blanks(const char *begin, const char *end) noexcept {
  while (begin < end && is_blank(*begin)) ++begin;
  return begin;
}

const char *drop_blanks(const char *begin, const char *end) noexcept {
  while (end > begin && is_blank(end[-1])) --end;
  return end;
}

void remember_gap(DendrelParseState *state, const char *begin, const char *end) noexcept {
  if (!state->run_gap) state->run_gap = g_string_new(nullptr);
  g_string_truncate(state->run_gap, 0);
  g_string_append_len(state->run_gap, begin, end - begin);
}

// The rest of a piece cut where the previous XML_Parse call ended: its
// blanks at the start are inside the piece, so only its end is trimmed.
void continue_text_run(DendrelParseState *state, const char *piece, const char *end) noexcept {
  const char *last = drop_blanks(piece, end);
  if (last == piece) {
    g_string_append_len(state->run_gap, piece, end - piece);
    return;
  }
  state->open.continue_text(state->run_gap->str, state->run_gap->len, piece,
                            static_cast<gsize>(last - piece));
  remember_gap(state, last, end);
}

// Whether this piece goes on with the previous one, cut only by the end of
// an XML_Parse call: both literal text of the document (not a reference,
// not a line break, which expat always reports alone) and adjacent in it.
bool continues_text_run(DendrelParseState *state, const XML_Char *piece, int length,
                        bool fresh) noexcept {
  bool line_break = length == 1 && piece[0] == '\n';
  bool literal = !line_break && XML_GetCurrentByteCount(state->parser) == length;
  XML_Index here = XML_GetCurrentByteIndex(state->parser);
  bool continues = fresh && literal && state->run_end >= 0 && here == state->run_end;
  state->run_end = literal ? here + length : -1;
  return continues && state->run_has_text;
}

// A piece of input fed in several calls, where a run of text may have been
// cut at the end of the previous call. Out of line, so that the handler's
// common path does not pay for its registers.
[[gnu::noinline]] void add_piece_of_split_input(DendrelParseState *state, const XML_Char *piece,
                                                int length) noexcept {
  bool fresh = state->fresh_call;
  state->fresh_call = false;
  if (state->open.empty() || length <= 0) return;
  const char *end = piece + length;
  if (continues_text_run(state, piece, length, fresh)) {
    continue_text_run(state, piece, end);
    return;
  }
  const char *begin = skip_blanks(piece, end);
  state->run_has_text = begin != end;
  if (begin == end) return;
  const char *last = drop_blanks(begin, end);
  state->open.add_text(begin, static_cast<gsize>(last - begin));
  if (state->run_end >= 0) remember_gap(state, last, end);
}

// Each piece is trimmed on its own and the non-blank ones are joined by line
// feeds; where expat cuts its pieces (line breaks, references, markup)
// therefore shapes the stored text. Input fed in one call, as most is, cuts
// no run of text, so it is spared the position queries that joining a cut
// run needs.
void on_character_data(void *user_data, const XML_Char *piece, int length) noexcept {
  DendrelParseState *state = state_of(user_data);
  if (state->split_input) {
    add_piece_of_split_input(state, piece, length);
    return;
  }
  if (state->open.empty() || length <= 0) return;
  const char *end = piece + length;
  const char *begin = skip_blanks(piece, end);
  if (begin == end) return;
  state->open.add_text(begin, static_cast<gsize>(drop_blanks(begin, end) - begin));
}

// Namespace declarations leave nothing in the tree: each element carries the
// URI that expat resolved for it.
void on_namespace_start(void * /*user_data*/, const XML_Char * /*prefix*/,
                        const XML_Char * /*uri*/) noexcept {}

void on_namespace_end(void * /*user_data*/, const XML_Char * /*prefix*/) noexcept {}

}  // namespace

void install_handlers(XML_Parser parser, DendrelParseState *state) noexcept {
  XML_SetUserData(parser, state);
  state->parser = parser;
  XML_SetCharacterDataHandler(parser, on_character_data);
  XML_SetElementHandler(parser, on_start_element, on_end_element);
  XML_SetNamespaceDeclHandler(parser, on_namespace_start, on_namespace_end);
}

DendrelNode *take_tree(DendrelParseState *state) noexcept {
  while (!state->open.empty()) state->open.close_top();
  DendrelNode *root = state->root;
  state->root = nullptr;
  return root;
}

}  // namespace dendrel::read
