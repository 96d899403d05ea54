// The expat handlers that turn a document's reports into a tree.
//
// Every open element sits on a stack with the tail of its children list and
// the length of its text, so that appending a child or a fragment of text costs
// O(1) whatever the document's size, depth or length of text.
#include "read/builder.h"

#include <cstdint>
#include <cstring>

#include "common/strings.h"
#include "tree/node_record.h"
#include "tree/tree_internal.h"

namespace dendrel::read {
namespace {

using common::copy_bytes;
using common::drop_blanks;
using common::skip_blanks;

Builder *state_of(void *user_data) noexcept { return static_cast<Builder *>(user_data); }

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

// A record of the plain size, or with the optional parts that the parse
// asks for: a position when it records them, the namespace declarations
// for an element that made any.
DendrelNode *new_record(Builder *state) noexcept {
  GPtrArray *declared = state->declared;
  bool declares = declared && declared->len;
  unsigned extras = (state->positions ? unsigned{tree::kHasPosition} : 0u) |
                    (declares ? unsigned{tree::kHasNamespaces} : 0u) |
                    (state->faithful ? unsigned{tree::kHasFaithful} : 0u);
  auto *record = static_cast<tree::NodeRecord *>(g_malloc(tree::record_size(extras)));
  record->last_child = nullptr;
  record->self_link = reinterpret_cast<GList *>(static_cast<std::uintptr_t>(extras));
  if (declares) {
    g_ptr_array_add(declared, nullptr);
    *tree::namespaces_of(&record->node) =
        reinterpret_cast<char **>(g_ptr_array_free(declared, FALSE));
    state->declared = nullptr;
  }
  return &record->node;
}

// The node as dendrel_create_node() makes it, every field written once.
DendrelNode *new_element(Builder *state, const XML_Char *name,
                         const XML_Char **attributes) noexcept {
  DendrelNode *node = new_record(state);
  node->parent = nullptr;
  set_name_and_namespace(node, name);
  node->text = nullptr;
  node->attributes = nullptr;
  add_attributes(node, attributes);
  node->children = nullptr;
  node->depth = 0;
  return node;
}

// In the start handler expat's position is the start tag's first byte; its
// column counts from 0.
[[gnu::noinline]] void record_position(Builder *state, DendrelNode *node) noexcept {
  tree::Position *position = tree::position_of(node);
  XML_Size line = 0;
  XML_Size column = 0;
  report_line_column(state, &line, &column);
  position->line = tree::saturated(line);
  position->column = column >= G_MAXUINT32 ? G_MAXUINT32 : static_cast<guint32>(column + 1);
}

// Any report but character data ends a run of text.
void end_text_run(Builder *state) noexcept {
  state->fresh_call = false;
  if (state->run_end >= 0) note_run_end(state, -1);
}

}  // namespace

// The top element's start tag opens with '<' as the document writes it:
// one byte, or a UTF-16 unit whose other byte is zero.
[[gnu::noinline]] void note_unit(Builder *state) noexcept {
  const char *tag = report_raw(state, 2);
  if (!tag) return;
  state->unit = tag[0] == '<' && tag[1] != '\0' ? 1 : 2;
  state->ascii_byte = tag[0] == '<' ? 0 : 1;
}

void on_start_element(void *user_data, const XML_Char *name, const XML_Char **attributes) noexcept {
  Builder *state = state_of(user_data);
  end_text_run(state);
  if (state->text_run) end_whole_run(state);
  // expat reports one top element only; anything else would have no place.
  if (state->root && state->open.empty()) return;
  DendrelNode *node = new_element(state, name, attributes);
  if (state->positions) record_position(state, node);
  if (state->open.empty()) {
    state->root = node;
    // A filtered read has a top of its own for each element it selects,
    // the unit being the document's first start tag's.
    if (!state->unit) note_unit(state);
  } else {
    OpenElement &parent = state->open.top();
    tree::append_new_child(parent.node, node);
  }
  if (state->faithful) faithful_start(state, node);
  state->open.push(node);
}

void on_end_element(void *user_data, const XML_Char * /*name*/) noexcept {
  Builder *state = state_of(user_data);
  end_text_run(state);
  if (state->text_run) end_whole_run(state);
  if (state->open.empty()) return;
  DendrelNode *node = state->open.top().node;
  state->open.close_top();
  if (state->faithful) faithful_end(state, node);
}

namespace {

void remember_gap(Builder *state, const char *begin, const char *end) noexcept {
  if (!state->run_gap) state->run_gap = g_string_new(nullptr);
  g_string_truncate(state->run_gap, 0);
  g_string_append_len(state->run_gap, begin, end - begin);
}

// The rest of a fragment cut where the previous XML_Parse call ended: its
// blanks at the start are inside the fragment, so only its end is trimmed.
void continue_text_run(Builder *state, const char *fragment, const char *end) noexcept {
  const char *last = drop_blanks(fragment, end);
  if (last == fragment) {
    g_string_append_len(state->run_gap, fragment, end - fragment);
    return;
  }
  state->open.continue_text(state->run_gap->str, state->run_gap->len, fragment,
                            static_cast<gsize>(last - fragment));
  remember_gap(state, last, end);
}

// Whether the fragment at hand is text as the document writes it: not a line
// break, which expat always reports alone, and not what a character or
// entity reference stands for, whose bytes in the document open with '&'
// (except in a CDATA section, where '&' is text as any other character).
bool is_literal(Builder *state, const XML_Char *fragment, int length) noexcept {
  if (length == 1 && fragment[0] == '\n') return false;
  if (state->in_cdata) return true;
  const char *raw = state->unit ? report_raw(state, state->unit) : nullptr;
  if (!raw) return false;
  if (state->unit == 1) return raw[0] != '&';
  return raw[state->ascii_byte] != '&' || raw[1 - state->ascii_byte] != '\0';
}

// Whether this fragment goes on with the previous one, cut only by the end of
// an XML_Parse call or of expat's conversion buffer: both literal text of the
// document, and the one beginning where the other ends or, in a CDATA
// section, where expat gives every part of a token the token's end, both
// ending there. A reference right after text is adjacent but not literal;
// the text of an entity is reported where its reference stands, and is not
// literal either; the ']' or "]]" that ends an unfinished document is a
// report of its own that spans no bytes (expat's count is 0 there, and only
// there). In a CDATA section expat starts a fragment at every ']' even
// within one call, so one that starts there goes on with nothing; a cut by
// the buffer falls inside a token, and a section's tokens hold a ']' only as
// their first character.
bool continues_text_run(Builder *state, const XML_Char *fragment, int length, bool fresh) noexcept {
  bool after_cut = state->run_end >= 0 && (fresh || state->run_full);
  bool may_be_cut = length >= kLeastFullChunk;
  if (!after_cut && !may_be_cut && !state->split_input) {
    note_run_end(state, -1);
    return false;
  }
  bool literal = is_literal(state, fragment, length);
  XML_Index here = report_byte_index(state);
  int count = report_byte_count(state);
  bool adjacent = here == state->run_end || here + count == state->run_end;
  bool continues = after_cut && literal && adjacent && count > 0 &&
                   !(state->in_cdata && fragment[0] == ']');
  bool goes_on = literal && (may_be_cut || state->split_input);
  note_run_end(state, goes_on ? here + count : -1);
  state->run_full = may_be_cut;
  return continues && state->run_has_text;
}

// A fragment that may go on with the previous one: input fed in several
// pieces, where a run of text may have been cut at the end of the previous
// call, or a fragment after one that may have filled the conversion buffer.
// Out of line, so that the handler's common path does not pay for its
// registers.
[[gnu::noinline]] void add_fragment_that_may_be_cut(Builder *state, const XML_Char *fragment,
                                                    int length) noexcept {
  bool fresh = state->fresh_call;
  state->fresh_call = false;
  if (state->open.empty() || length <= 0) return;
  const char *end = fragment + length;
  if (continues_text_run(state, fragment, length, fresh)) {
    continue_text_run(state, fragment, end);
    return;
  }
  const char *begin = skip_blanks(fragment, end);
  state->run_has_text = begin != end;
  if (begin == end) return;
  const char *last = drop_blanks(begin, end);
  state->open.add_text(begin, static_cast<gsize>(last - begin));
  if (state->run_end >= 0) remember_gap(state, last, end);
}

}  // namespace

// Each fragment is trimmed on its own and the non-blank ones are joined by line
// feeds; where expat cuts its fragments (line breaks, references, markup)
// therefore shapes the stored text. Input fed in one call, as most is, cuts
// no run of text but at a full conversion buffer, so a fragment shorter than
// one is spared the position queries that joining a cut run needs.
void on_character_data(void *user_data, const XML_Char *fragment, int length) noexcept {
  Builder *state = state_of(user_data);
  if (length >= state->careful_from) {
    add_fragment_that_may_be_cut(state, fragment, length);
    return;
  }
  if (state->open.empty() || length <= 0) return;
  const char *end = fragment + length;
  const char *begin = skip_blanks(fragment, end);
  if (begin == end) return;
  state->open.add_text(begin, static_cast<gsize>(drop_blanks(begin, end) - begin));
}

// Each element carries the URI that expat resolved for it; the declarations
// themselves are kept on the element that made them, for a writer that
// wants the document's own prefixes back. expat reports them before the
// start tag they belong to.
void on_namespace_start(void *user_data, const XML_Char *prefix, const XML_Char *uri) noexcept {
  Builder *state = state_of(user_data);
  if (!state->declared) state->declared = g_ptr_array_new_with_free_func(g_free);
  g_ptr_array_add(state->declared, g_strdup(prefix ? prefix : ""));
  g_ptr_array_add(state->declared, g_strdup(uri ? uri : ""));
}

void on_namespace_end(void * /*user_data*/, const XML_Char * /*prefix*/) noexcept {}

void on_cdata_start(void *user_data) noexcept { state_of(user_data)->in_cdata = true; }

void on_cdata_end(void *user_data) noexcept { state_of(user_data)->in_cdata = false; }

// A start tag's line and column, when the parse records positions. Input fed
// in several calls is looked at in place as well: a fragment of text for its
// offsets and first bytes, the top element's start tag for its first bytes.
// Whatever the input, the top element's start tag is also asked for its
// first bytes, and a fragment of text for its offsets and first bytes when
// it is at least kLeastFullChunk long or follows one that is: reports that
// the encoder of a two-thread parse tells apart as it makes them.
PlaceNeeds place_needs(const Builder &builder, bool split_input) noexcept {
  PlaceNeeds needs;
  if (builder.positions) needs[ReportKind::start_element] = kPlaceLineColumn;
  // A faithful read records where each element's tags stand.
  if (builder.faithful) {
    needs[ReportKind::start_element] |= kPlaceOffsets;
    needs[ReportKind::end_element] |= kPlaceOffsets;
  }
  // Progress is told by where start tags stand.
  if (builder.progress) needs[ReportKind::start_element] |= kPlaceOffsets;
  if (split_input) {
    needs[ReportKind::character_data] = kPlaceOffsets | kPlaceRaw;
    needs[ReportKind::start_element] |= kPlaceRaw;
  }
  return needs;
}

void place_not_carried() noexcept {
  g_error("dendrel: a handler asked for a place that the report does not carry");
}

void use_tree_handlers(Builder *state) noexcept {
  Handlers &handlers = state->handlers;
  handlers.start_element = on_start_element;
  handlers.end_element = on_end_element;
  handlers.character_data = on_character_data;
  handlers.namespace_start = on_namespace_start;
  handlers.namespace_end = on_namespace_end;
  handlers.cdata_start = on_cdata_start;
  handlers.cdata_end = on_cdata_end;
}

namespace {

int XMLCALL on_external_entity(XML_Parser parser, const XML_Char * /*context*/,
                               const XML_Char * /*base*/, const XML_Char * /*system_id*/,
                               const XML_Char * /*public_id*/) noexcept {
  Builder *state = state_of(XML_GetUserData(parser));
  state->handlers.external_entity(state);
  return XML_STATUS_OK;
}

}  // namespace

void install_handlers(XML_Parser parser, Builder *state) noexcept {
  XML_SetUserData(parser, state);
  state->parser = parser;
  const Handlers &handlers = state->handlers;
#define DENDREL_INSTALL(kind, setter, travel) \
  if (handlers.kind) setter(parser, handlers.kind);
  DENDREL_READ_REPORTS(DENDREL_INSTALL)
#undef DENDREL_INSTALL
  if (handlers.external_entity) XML_SetExternalEntityRefHandler(parser, on_external_entity);
}

void drop_started_element(Builder *state) noexcept {
  DendrelNode *node = state->open.top().node;
  state->open.close_top();
  if (node == state->root) state->root = nullptr;
  dendrel_remove_node(node);
}

// As any tag does, the end tag ends the run of text before it, which was
// the skipped content's: nothing is to be given to anyone.
void skipped_element_ended(Builder *state) noexcept {
  end_text_run(state);
  if (state->text_run) g_string_truncate(state->text_run, 0);
}

DendrelNode *take_tree(Builder *state) noexcept {
  if (state->text_run && !state->open.empty()) end_whole_run(state);
  while (!state->open.empty()) state->open.close_top();
  DendrelNode *root = state->root;
  state->root = nullptr;
  return root;
}

}  // namespace dendrel::read
