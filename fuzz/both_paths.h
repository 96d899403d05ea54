// Reads the same bytes with one thread and with two and says where the
// results differ: the trees field by field, how expat ended (error, line,
// column, byte offset), the GError of the full readers. Built into programs
// that link the library's own sources (tests/pipeline_test.cpp, fuzz_tree,
// fuzz_load), since it calls the internal readers to force either path.
//
// The two-thread side runs twice: with blocks scaled to the input, and with
// the smallest blocks, where nearly every report straddles a block or is too
// large for one and is lent.
#ifndef DENDREL_FUZZ_BOTH_PATHS_H
#define DENDREL_FUZZ_BOTH_PATHS_H

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/support/describe_tree.h"
#include "dendrel.h"
#include "read/driver.h"
#include "read/loaders.h"
#include "tree/node_record.h"

namespace dendrel_paths {

using dendrel::read::kMaxPiece;
using dendrel::read::Mode;
using dendrel::read::ParseStatus;
using dendrel::read::ReadOptions;
using dendrel::read::ThreadUse;

inline ThreadUse one_thread() {
  ThreadUse threads;
  threads.threshold = ThreadUse::kNever;
  return threads;
}

inline std::vector<ThreadUse> two_threads() {
  ThreadUse scaled;
  scaled.threshold = 0;
  scaled.block_size = 0;
  ThreadUse tiny = scaled;
  tiny.block_size = 1;  // raised to the smallest block the ring allows
  return {scaled, tiny};
}

using dendrel_test::describe_tree;

inline std::string describe_status(const ParseStatus &status) {
  return "error " + std::to_string(static_cast<int>(status.error)) + " at " +
         std::to_string(status.line) + ":" + std::to_string(status.column) + " byte " +
         std::to_string(static_cast<long long>(status.byte_index)) + " stop bytes " +
         std::string(status.stop_bytes, status.stop_length);
}

inline std::string describe_error(const GError *error) {
  if (!error) return "(no error)";
  return std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code) + " " +
         error->message;
}

// The result of one read: tree and ending, as text; the tree is released.
inline std::string outcome(DendrelNode *tree, const std::string &ending) {
  std::string text = describe_tree(tree) + ending;
  dendrel_free_tree(tree);
  return text;
}

inline const char *mode_name(Mode mode) { return mode == Mode::plain ? "plain" : "namespaces"; }

inline std::string differs(const std::string &what, Mode mode, const ThreadUse &threads,
                           const std::string &one, const std::string &two) {
  if (one == two) return "";
  std::size_t at = 0;
  while (at < one.size() && at < two.size() && one[at] == two[at]) ++at;
  std::size_t from = at > 60 ? at - 60 : 0;
  return what + " (" + mode_name(mode) + ", block " + std::to_string(threads.block_size) +
         ") differs at byte " + std::to_string(at) + ":\n  one thread:  " +
         one.substr(from, 160) + "\n  two threads: " + two.substr(from, 160);
}

inline std::string describe_losses(const DendrelLosses &losses) {
  return " losses " + std::to_string(losses.comments) + " " +
         std::to_string(losses.processing_instructions) + " " + std::to_string(losses.doctypes) +
         " " + std::to_string(losses.misplaced_text) + " " +
         std::to_string(losses.unexpanded_entities);
}

// What a read is asked for beyond its mode: the text model, counting,
// positions.
struct Variant {
  bool text_runs;
  bool counted;
  bool positions;
};

inline std::string variant_name(const Variant &variant) {
  return std::string(variant.text_runs ? " text runs" : "") + (variant.counted ? " counted" : "") +
         (variant.positions ? " positions" : "");
}

// The variants every input is read in whole, and those it is read in
// pieces with (the fragments of text are what pieces cut).
inline std::vector<Variant> whole_variants() {
  return {{false, false, false},
          {true, false, false},
          {false, true, false},
          {false, false, true},
          {true, true, true}};
}
inline std::vector<Variant> piece_variants() { return {{false, false, false}, {true, true, true}}; }

// Reads with variant and threads, counting into *losses when asked.
inline ReadOptions options_for(const Variant &variant, const ThreadUse &threads,
                               DendrelLosses *losses) {
  ReadOptions options;
  options.text_runs = variant.text_runs;
  options.positions = variant.positions;
  options.losses = variant.counted ? losses : nullptr;
  options.threads = threads;
  return options;
}

inline std::string read_buffer(const char *data, std::size_t size, Mode mode,
                               std::size_t piece_size, const Variant &variant,
                               const ThreadUse &threads) {
  ParseStatus status;
  DendrelLosses losses{};
  DendrelNode *tree = dendrel::read::parse_buffer(data, size, mode, &status, piece_size,
                                                  options_for(variant, threads, &losses));
  return outcome(tree, describe_status(status) + describe_losses(losses));
}

inline std::string read_reporting(const char *data, std::size_t size, Mode mode,
                                  std::size_t piece_size, const Variant &variant,
                                  const ThreadUse &threads) {
  GError *error = nullptr;
  DendrelLosses losses{};
  DendrelNode *tree = dendrel::read::parse_reporting(data, size, mode, &error, piece_size,
                                                     options_for(variant, threads, &losses));
  std::string text = outcome(tree, describe_error(error) + describe_losses(losses));
  g_clear_error(&error);
  return text;
}

// Whether a fuzz target compares the two readers on this input: one input
// in eight, by a hash of its bytes, so that a found difference reproduces.
// The comparison reads the input some thirty times, each with a thread of
// its own, which took fuzz_tree from about 890 to 39 inputs a second; the
// test suite still compares every seed, regression and corpus document.
inline bool compared(const uint8_t *data, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return (hash >> 29) == 0;
}

// One part of a comparison: a mode, a piece size (kMaxPiece for the input
// in one piece) and, for bytes in memory, a variant. compare_buffer() and
// compare_file() take their steps in turn; the test suite runs each step of
// its heaviest inputs as a case of its own, so that they run side by side.
struct Step {
  Mode mode;
  std::size_t piece;
  Variant variant;
};

// Both modes, every variant whole, and with piece_size below kMaxPiece the
// variants that pieces tell apart, the input fed in pieces of that size so
// that runs of text are cut where one XML_Parse call ends.
inline std::vector<Step> buffer_steps(std::size_t piece_size = kMaxPiece) {
  std::vector<Step> steps;
  for (Mode mode : {Mode::namespaces, Mode::plain}) {
    for (const Variant &variant : whole_variants()) steps.push_back({mode, kMaxPiece, variant});
    if (piece_size < kMaxPiece)
      for (const Variant &variant : piece_variants()) steps.push_back({mode, piece_size, variant});
  }
  return steps;
}

// Both modes, whole and, with piece_size below kMaxPiece, in pieces.
inline std::vector<Step> file_steps(std::size_t piece_size = kMaxPiece) {
  std::vector<Step> steps;
  for (Mode mode : {Mode::namespaces, Mode::plain}) {
    steps.push_back({mode, kMaxPiece, Variant{false, false, false}});
    if (piece_size < kMaxPiece) steps.push_back({mode, piece_size, Variant{false, false, false}});
  }
  return steps;
}

// Both readers over bytes in memory in one step, one thread against two;
// returns the first difference, or "" when there is none.
inline std::string compare_buffer_step(const char *data, std::size_t size, const Step &step) {
  const Mode mode = step.mode;
  const std::size_t piece = step.piece;
  const Variant &variant = step.variant;
  std::string what =
      variant_name(variant) + (piece < kMaxPiece ? " in pieces of " + std::to_string(piece) : "");
  std::string buffer_one = read_buffer(data, size, mode, piece, variant, one_thread());
  std::string reporting_one = read_reporting(data, size, mode, piece, variant, one_thread());
  for (const ThreadUse &threads : two_threads()) {
    std::string found = differs("parse_buffer" + what, mode, threads, buffer_one,
                                read_buffer(data, size, mode, piece, variant, threads));
    if (!found.empty()) return found;
    found = differs("parse_reporting" + what, mode, threads, reporting_one,
                    read_reporting(data, size, mode, piece, variant, threads));
    if (!found.empty()) return found;
  }
  return "";
}

// Every step of buffer_steps(piece_size) in turn.
inline std::string compare_buffer(const char *data, std::size_t size,
                                  std::size_t piece_size = kMaxPiece) {
  for (const Step &step : buffer_steps(piece_size)) {
    std::string found = compare_buffer_step(data, size, step);
    if (!found.empty()) return found;
  }
  return "";
}

inline std::string read_plain_file(const char *path, Mode mode, std::size_t piece_size,
                                   const ThreadUse &threads) {
  return outcome(dendrel::read::read_file(path, mode, piece_size,
                                          options_for(Variant{false, false, false}, threads,
                                                      nullptr)),
                 "");
}

inline std::string load_full(const char *path, Mode mode, std::size_t piece_size,
                             const Variant &variant, const ThreadUse &threads) {
  GError *error = nullptr;
  DendrelLosses losses{};
  DendrelNode *tree = dendrel::read::load_reporting(path, mode, &error, piece_size,
                                                    options_for(variant, threads, &losses));
  std::string text = outcome(tree, describe_error(error) + describe_losses(losses));
  g_clear_error(&error);
  return text;
}

// Both file readers in one step (the full reader in the variants that
// pieces tell apart), one thread against two.
inline std::string compare_file_step(const char *path, const Step &step) {
  const Mode mode = step.mode;
  const std::size_t piece = step.piece;
  std::string what = piece < kMaxPiece ? " in pieces of " + std::to_string(piece) : "";
  std::string plain_one = read_plain_file(path, mode, piece, one_thread());
  for (const ThreadUse &threads : two_threads()) {
    std::string found = differs("read_file" + what, mode, threads, plain_one,
                                read_plain_file(path, mode, piece, threads));
    if (!found.empty()) return found;
  }
  for (const Variant &variant : piece_variants()) {
    std::string full_one = load_full(path, mode, piece, variant, one_thread());
    for (const ThreadUse &threads : two_threads()) {
      std::string found = differs("load_reporting" + what + variant_name(variant), mode, threads,
                                  full_one, load_full(path, mode, piece, variant, threads));
      if (!found.empty()) return found;
    }
  }
  return "";
}

// Every step of file_steps(piece_size) in turn.
inline std::string compare_file(const char *path, std::size_t piece_size = kMaxPiece) {
  for (const Step &step : file_steps(piece_size)) {
    std::string found = compare_file_step(path, step);
    if (!found.empty()) return found;
  }
  return "";
}

}  // namespace dendrel_paths

#endif
