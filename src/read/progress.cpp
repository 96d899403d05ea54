// Progress of a whole load: at every few thousand start tags the caller
// learns how far into the document the parse has come, from the start
// tag's offset, which a two-thread parse carries with the report.
#include "read/builder.h"
#include "read/driver.h"

namespace dendrel::read {
namespace {

// Often enough for a display, seldom enough to cost nothing beside the
// elements built in between.
constexpr unsigned kProgressEvery = 4096;

void on_start_reporting(void *user_data, const XML_Char *name,
                        const XML_Char **attributes) noexcept {
  auto *state = static_cast<Builder *>(user_data);
  state->progress_start(user_data, name, attributes);
  if (--state->progress_countdown) return;
  state->progress_countdown = kProgressEvery;
  XML_Index at = report_byte_index(state);
  if (at < 0) return;
  guint64 done = static_cast<guint64>(at);
  guint64 total = state->progress_total;
  state->progress(done < total ? done : total, total, state->progress_data);
}

}  // namespace

void report_progress(Builder *builder, const ReadOptions &options) noexcept {
  builder->progress = options.progress;
  builder->progress_data = options.progress_data;
  builder->progress_total = options.progress_total;
  builder->progress_countdown = kProgressEvery;
  builder->progress_start = builder->handlers.start_element;
  builder->handlers.start_element = on_start_reporting;
}

}  // namespace dendrel::read
