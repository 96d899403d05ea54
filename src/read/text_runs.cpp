// DENDREL_PARSE_TEXT_RUNS: text read in whole runs between two tags.
//
// expat reports character data in fragments, cut at line ends, references and
// CDATA boundaries; comments and processing instructions have no handler
// and cut nothing either. The fragments of one run are gathered untrimmed and
// only a tag ends the run, so what is trimmed is the run as a whole, whatever
// the fragments were and however the input was fed.
#include "common/strings.h"
#include "read/builder.h"

namespace dendrel::read {
namespace {

void on_run_data(void *user_data, const XML_Char *fragment, int length) noexcept {
  auto *state = static_cast<Builder *>(user_data);
  if (state->open.empty() || length <= 0) return;
  g_string_append_len(state->text_run, fragment, length);
}

}  // namespace

void use_text_runs(Builder *state) noexcept {
  if (!state->text_run) state->text_run = g_string_new(nullptr);
  state->handlers.character_data = on_run_data;
}

void end_whole_run(Builder *state) noexcept {
  GString *run = state->text_run;
  if (!run->len) return;
  const char *begin = common::skip_blanks(run->str, run->str + run->len);
  const char *end = common::drop_blanks(begin, run->str + run->len);
  if (begin < end && !state->open.empty())
    state->open.add_text(begin, static_cast<gsize>(end - begin));
  g_string_truncate(run, 0);
}

}  // namespace dendrel::read
