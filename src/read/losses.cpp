// Counting what a document holds that its tree does not keep.
//
// Each count comes from a handler of its own, installed only when the caller
// asks: expat calls a handler only where the document has what it reports,
// so a document without comments, processing instructions, a DOCTYPE or
// entity references costs the same as without counting. Only character data
// passes through a check, and only on a counting parse.
#include "common/strings.h"
#include "read/builder.h"

namespace dendrel::read {
namespace {

Builder *state_of(void *user_data) noexcept { return static_cast<Builder *>(user_data); }

void on_comment(void *user_data, const XML_Char * /*data*/) noexcept {
  ++state_of(user_data)->losses->comments;
}

void on_processing_instruction(void *user_data, const XML_Char * /*target*/,
                               const XML_Char * /*data*/) noexcept {
  ++state_of(user_data)->losses->processing_instructions;
}

void on_doctype(void *user_data, const XML_Char * /*name*/, const XML_Char * /*system_id*/,
                const XML_Char * /*public_id*/, int /*has_internal_subset*/) noexcept {
  ++state_of(user_data)->losses->doctypes;
}

// An external entity is never loaded: answering "handled" leaves it out,
// exactly as having no handler does, and counts it.
void on_external_entity(Builder *state) noexcept { ++state->losses->unexpanded_entities; }

// A reference to an entity that a DTD expat did not read may declare.
void on_skipped_entity(void *user_data, const XML_Char * /*name*/,
                       int is_parameter_entity) noexcept {
  if (!is_parameter_entity) ++state_of(user_data)->losses->unexpanded_entities;
}

bool has_text(const XML_Char *fragment, int length) noexcept {
  return length > 0 && common::skip_blanks(fragment, fragment + length) != fragment + length;
}

// Text after a child element is joined to the element's other text: where
// it stood among the children is lost. Each element counts once.
void on_text(void *user_data, const XML_Char *fragment, int length) noexcept {
  Builder *state = state_of(user_data);
  if (!state->open.empty()) {
    DendrelNode *node = state->open.top().node;
    if (node->children && has_text(fragment, length)) {
      if (!state->lossy_text) state->lossy_text = g_hash_table_new(nullptr, nullptr);
      if (g_hash_table_add(state->lossy_text, node)) ++state->losses->misplaced_text;
    }
  }
  state->counted_text(user_data, fragment, length);
}

}  // namespace

void count_losses(Builder *state, DendrelLosses *losses) noexcept {
  *losses = DendrelLosses{};
  state->losses = losses;
  Handlers &handlers = state->handlers;
  state->counted_text = handlers.character_data;
  handlers.character_data = on_text;
  handlers.comment = on_comment;
  handlers.processing_instruction = on_processing_instruction;
  handlers.doctype_start = on_doctype;
  handlers.external_entity = on_external_entity;
  handlers.skipped_entity = on_skipped_entity;
}

}  // namespace dendrel::read
