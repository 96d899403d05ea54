// The expat handlers that turn a document's reports into a tree.
//
// Every open element sits on a stack with the tail of its children list and
// a growing text buffer, so that appending a child or a piece of text costs
// O(1) whatever the document's size, depth or length of text.
#include <cstring>

#include "read/parse_internal.h"

namespace dendrel::read {
namespace {

DendrelParseState *state_of(void *user_data) noexcept {
  return static_cast<DendrelParseState *>(user_data);
}

// Split at the last separator: a namespace URI may hold the character.
void set_name_and_namespace(DendrelNode *node, const XML_Char *name) noexcept {
  const char *separator = std::strrchr(name, kNamespaceSeparator);
  if (!separator) {
    node->name = g_strdup(name);
    return;
  }
  node->namespace_uri = g_strndup(name, static_cast<gsize>(separator - name));
  node->name = g_strdup(separator + 1);
}

void add_attributes(DendrelNode *node, const XML_Char **attributes) noexcept {
  GList *last = nullptr;
  for (const XML_Char **pair = attributes; pair[0]; pair += 2)
    tree::append_new_attribute(node, pair[0], pair[1], &last);
}

// Hands an element its text when it ends, or when the parse stops with it
// still open. The buffer is cut to its length: the tree may live long.
void close_element(OpenElement *element) noexcept {
  if (!element->text) return;
  gsize size = element->text->len + 1;
  char *text = g_string_free(element->text, FALSE);
  element->node->text = static_cast<char *>(g_realloc(text, size));
  element->text = nullptr;
}

void on_start_element(void *user_data, const XML_Char *name, const XML_Char **attributes) noexcept {
  DendrelParseState *state = state_of(user_data);
  // expat reports one top element only; anything else would have no place.
  if (state->root && state->open.empty()) return;
  DendrelNode *node = dendrel_create_node();
  set_name_and_namespace(node, name);
  add_attributes(node, attributes);
  if (state->open.empty()) {
    state->root = node;
  } else {
    OpenElement &parent = state->open.top();
    tree::append_new_child(parent.node, node, &parent.last_child);
  }
  state->open.push(OpenElement{node, nullptr, nullptr});
}

void on_end_element(void *user_data, const XML_Char * /*name*/) noexcept {
  DendrelParseState *state = state_of(user_data);
  if (state->open.empty()) return;
  OpenElement element = state->open.pop();
  close_element(&element);
}

bool is_blank(char byte) noexcept { return g_ascii_isspace(byte); }

// Each piece is trimmed on its own and the non-blank ones are joined by line
// feeds; where expat cuts its pieces (line breaks, references, markup)
// therefore shapes the stored text.
void on_character_data(void *user_data, const XML_Char *piece, int length) noexcept {
  DendrelParseState *state = state_of(user_data);
  if (state->open.empty() || length <= 0) return;
  const char *begin = piece;
  const char *end = piece + length;
  while (begin < end && is_blank(*begin)) ++begin;
  if (begin == end) return;
  while (is_blank(end[-1])) --end;

  OpenElement &element = state->open.top();
  if (element.text)
    g_string_append_c(element.text, '\n');
  else
    element.text = g_string_sized_new(static_cast<gsize>(end - begin) + 1);
  g_string_append_len(element.text, begin, end - begin);
}

// Namespace declarations leave nothing in the tree: each element carries the
// URI that expat resolved for it.
void on_namespace_start(void * /*user_data*/, const XML_Char * /*prefix*/,
                        const XML_Char * /*uri*/) noexcept {}

void on_namespace_end(void * /*user_data*/, const XML_Char * /*prefix*/) noexcept {}

}  // namespace

void install_handlers(XML_Parser parser, DendrelParseState *state) noexcept {
  XML_SetUserData(parser, state);
  XML_SetCharacterDataHandler(parser, on_character_data);
  XML_SetElementHandler(parser, on_start_element, on_end_element);
  XML_SetNamespaceDeclHandler(parser, on_namespace_start, on_namespace_end);
}

DendrelNode *take_tree(DendrelParseState *state) noexcept {
  while (!state->open.empty()) {
    OpenElement element = state->open.pop();
    close_element(&element);
  }
  DendrelNode *root = state->root;
  state->root = nullptr;
  return root;
}

}  // namespace dendrel::read
