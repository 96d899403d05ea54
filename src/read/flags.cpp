/*
 * Turns parse flags into the reader's settings by masking each flag on its own, so flags combine
 * freely and 0 leaves namespaces on.
 */
#include "read/flags.h"

namespace dendrel::read {

Mode mode_of(DendrelParseFlags flags) noexcept {
  return (flags & DENDREL_PARSE_NO_NS) ? Mode::plain : Mode::namespaces;
}

ThreadUse thread_use_of(DendrelParseFlags flags) noexcept {
  ThreadUse threads;
  // Without this flag the threshold keeps ThreadUse's own default.
  if (flags & DENDREL_PARSE_ONE_THREAD) threads.threshold = ThreadUse::kNever;
  return threads;
}

// Carries no mode: a caller needs mode_of() for that.
ReadOptions options_of(DendrelParseFlags flags, DendrelLosses *losses) noexcept {
  ReadOptions options;
  options.text_runs = (flags & DENDREL_PARSE_TEXT_RUNS) != 0;
  options.positions = (flags & DENDREL_PARSE_POSITIONS) != 0;
  options.losses = losses;
  options.threads = thread_use_of(flags);
  options.faithful = (flags & DENDREL_PARSE_FAITHFUL) != 0;
  return options;
}

}  // namespace dendrel::read
