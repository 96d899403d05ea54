// libFuzzer target for the pull reader: each input is read whole with
// dendrel_parse_data() and with the reader, in chunks of 1 to 64 bytes, in
// one thread or two, taking and skipping elements as the input's last
// bytes choose; an element taken is written in the reader's scope as the
// tree writes it in place. Every
// START must carry the fields of the whole tree's element in pre-order,
// every element taken at its END must equal that element's subtree, what
// is left at the end must equal what is left of the tree, and a refused
// document must give the same error.
#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "expat_text.h"
#include "harness.h"
#include "same_tree.h"
#include "read/loaders.h"
#include "read/reader.h"
#include "read/flags.h"

namespace {

std::string message_of(GError *error) {
  std::string out = error ? std::to_string(error->code) + " " + error->message : "none";
  if (error) g_error_free(error);
  return out;
}

// expat's own positions depend on the cuts of the input in places (a
// byte-order mark cut from the declaration after it): where the full
// reader fed in the reader's pieces gives other positions than in one
// call, only the rest is compared.
bool compare_positions = true;

bool positions_hold(const char *data, std::size_t length, DendrelParseFlags flags,
                    std::size_t chunk) {
  using namespace dendrel::read;
  if (!(flags & DENDREL_PARSE_POSITIONS) || length < 2) return true;
  std::string text = dendrel_fuzz::expat_text(data, length);
  std::size_t piece = chunk < text.size() - 1 ? chunk : text.size() - 1;
  DendrelNode *one = parse_reporting(text.data(), text.size(), mode_of(flags), nullptr, kMaxPiece,
                                     options_of(flags, nullptr));
  DendrelNode *cut = parse_reporting(text.data(), text.size(), mode_of(flags), nullptr, piece,
                                     options_of(flags, nullptr));
  bool same = true;
  GList *a = dendrel_get_all_tags(one), *b = dendrel_get_all_tags(cut);
  for (GList *p = a, *q = b; same && p && q; p = p->next, q = q->next) {
    gsize l1 = 0, c1 = 0, l2 = 0, c2 = 0;
    dendrel_get_position(static_cast<DendrelNode *>(p->data), &l1, &c1);
    dendrel_get_position(static_cast<DendrelNode *>(q->data), &l2, &c2);
    same = l1 == l2 && c1 == c2;
  }
  g_list_free(a);
  g_list_free(b);
  dendrel_free_tree(one);
  dendrel_free_tree(cut);
  return same;
}

// Whether expat refuses the document with another verdict when it is fed
// in pieces of about chunk bytes (text after the top element cut before a
// '<' is "junk" there, an invalid token in one call).
bool cut_dependent(const char *data, gssize length, DendrelParseFlags flags, std::size_t chunk) {
  using namespace dendrel::read;
  auto size = static_cast<std::size_t>(length);
  GError *one = nullptr;
  dendrel_free_tree(parse_reporting(data, size, mode_of(flags), &one, kMaxPiece,
                                    options_of(flags, nullptr)));
  std::string verdict = message_of(one);
  for (std::size_t piece = chunk; piece <= 3 * chunk; piece += chunk) {
    GError *cut = nullptr;
    dendrel_free_tree(parse_reporting(data, size, mode_of(flags), &cut, piece,
                                      options_of(flags, nullptr)));
    if (message_of(cut) != verdict) return true;
  }
  return false;
}

bool same_fields(const DendrelNode *a, const DendrelNode *b, bool depth) {
  if (g_strcmp0(a->name, b->name) || g_strcmp0(a->namespace_uri, b->namespace_uri)) return false;
  if (depth && a->depth != b->depth) return false;
  if (!dendrel_fuzz::same_attributes(a, b)) return false;
  gsize line_a = 0, column_a = 0, line_b = 0, column_b = 0;
  dendrel_get_position(a, &line_a, &column_a);
  dendrel_get_position(b, &line_b, &column_b);
  return !compare_positions || (line_a == line_b && column_a == column_b);
}

// The checked writer's text, or its error.
std::string written(const DendrelNode *node, char **scope) {
  GError *error = nullptr;
  gsize length = 0;
  char *text = dendrel_write_string_scoped(node, scope, DENDREL_WRITE_TEXT_RUNS, 2, &length,
                                           &error);
  if (!text) return "error " + message_of(error);
  std::string out(text, length);
  g_free(text);
  return out;
}

// Whole subtrees, every field.
bool same_tree(const DendrelNode *a, const DendrelNode *b) {
  return dendrel_fuzz::same_tree_by(a, b, [](const DendrelNode *x, const DendrelNode *y) {
    return same_fields(x, y, false) && !g_strcmp0(x->text, y->text);
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv) {
  dendrel_fuzz::ensure_plain_malloc(*argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  // The last three bytes steer: the flags (and threads), the chunk size,
  // the choices.
  auto flags = static_cast<DendrelParseFlags>(data[size - 3] & 7);
  std::size_t chunk = 1 + data[size - 2] % 64;
  guint32 choices = data[size - 1] * 2654435761u;
  const char *document = reinterpret_cast<const char *>(data);
  auto length = static_cast<gssize>(size - 3);

  compare_positions = positions_hold(document, static_cast<std::size_t>(length), flags, chunk);
  GError *whole_error = nullptr;
  DendrelNode *whole = dendrel_parse_data(document, length, flags, &whole_error);
  std::vector<DendrelNode *> order;
  std::map<DendrelNode *, std::size_t> sizes;
  if (whole) {
    GList *all = dendrel_get_all_tags(whole);
    for (GList *link = all; link; link = link->next)
      order.push_back(static_cast<DendrelNode *>(link->data));
    g_list_free(all);
    for (std::size_t i = order.size(); i-- > 0;) {
      sizes[order[i]] += 1;
      if (order[i]->parent) sizes[order[i]->parent] += sizes[order[i]];
    }
  }

  DendrelReader *reader = dendrel_reader_new_data(document, length, flags, nullptr);
  DENDREL_FUZZ_CHECK(reader);
  reader->input.set_chunk(chunk);
  // The fourth bit of the flags' byte: two threads, with blocks small
  // enough that reports straddle them (the high bits choose the size).
  if (data[size - 3] & 8) {
    reader->threads.threshold = 0;
    reader->threads.block_size = 128 + (data[size - 3] >> 4) * 64u;
  }
  std::vector<std::size_t> open;
  std::size_t next = 0;
  GError *error = nullptr;
  bool top_ended = false;
  DendrelReaderEvent event;
  while ((event = dendrel_reader_next(reader, &error)) > 0) {
    DendrelNode *node = dendrel_reader_node(reader);
    DENDREL_FUZZ_CHECK(node);
    if (event == DENDREL_READER_END && !node->parent) top_ended = true;
    unsigned choice = choices & 3;
    choices = choices >> 2 | choices << 30;
    if (event == DENDREL_READER_START) {
      if (!whole) continue;  // refused: only the error is compared
      DENDREL_FUZZ_CHECK(next < order.size());
      DendrelNode *expected = order[next];
      DENDREL_FUZZ_CHECK(same_fields(node, expected, true));
      if (choice == 1) {
        if (!node->parent) top_ended = true;  // its end goes unreported
        dendrel_reader_skip(reader);
        next += sizes[expected];
        if (expected == whole) whole = nullptr;
        dendrel_remove_node(expected);
        continue;
      }
      open.push_back(next++);
      continue;
    }
    if (!whole && order.empty()) {
      if (choice == 2) dendrel_free_tree(dendrel_reader_take(reader));
      continue;
    }
    DENDREL_FUZZ_CHECK(!open.empty());
    DendrelNode *ended = order[open.back()];
    open.pop_back();
    DENDREL_FUZZ_CHECK(same_tree(node, ended));
    if (choice == 2) {
      // Written in the declarations around it, the element taken is what
      // the element in the tree gives in place.
      char **scope = dendrel_reader_get_scope(reader);
      DendrelNode *taken = dendrel_reader_take(reader);
      DENDREL_FUZZ_CHECK(taken == node && !taken->parent && taken->depth == 0);
      DENDREL_FUZZ_CHECK(written(taken, scope) == written(ended, nullptr));
      g_strfreev(scope);
      dendrel_free_tree(taken);
      if (ended == whole) whole = nullptr;
      dendrel_remove_node(ended);
    }
  }
  bool refused = error != nullptr, whole_refused = whole_error != nullptr;
  std::string got = message_of(error), wanted = message_of(whole_error);
  // Where expat's verdict depends on the cuts (what follows the top
  // element: a name cut by the end of a piece is junk there), only the
  // refusal counts.
  if (got != wanted && refused && whole_refused &&
      (top_ended || cut_dependent(document, length, flags, chunk)))
    got = wanted;
  if (got != wanted) std::fprintf(stderr, "reader: %s\nwhole: %s\n", got.c_str(), wanted.c_str());
  DENDREL_FUZZ_CHECK(got == wanted);
  if (event == DENDREL_READER_DONE) {
    DENDREL_FUZZ_CHECK(next == order.size());
    DendrelNode *left = dendrel_reader_take(reader);
    DENDREL_FUZZ_CHECK(same_tree(left, whole));
    dendrel_free_tree(left);
  }
  dendrel_reader_free(reader);
  dendrel_free_tree(whole);
  return 0;
}
