// copy_scale: dendrel_copy_tree of a root with N children against a
// one-thread parse of the same document, by where the source tree came from
// and by the state of the heap the copy goes into.
//
// The document is `<root>` with N children `<item id="i"/>` (edit_scale's).
// Sources of the copy:
//   read    the tree of dendrel_parse_data(DENDREL_PARSE_ONE_THREAD): nodes
//           in memory in document order
//   built   the same tree made through the interface (create, set_name,
//           add_attribute, add_child), also in order
//   edited  the same nodes, each inserted before a random sibling made
//           earlier: list order and memory order unrelated, as after edits
// Heap:
//   cold    the first copy in the process: its memory is new to it
//   warm    a copy was made and released before: its blocks are reused
// The parse it is held against runs in the same heap state: cold is the
// process's first parse, warm follows a parse and its release.
//
// Every round runs in a process of its own, forked after the document is
// made; each copy round is paired with a parse round right before or after
// it (alternately), and the ratio reported is the median of the pairs'
// ratios, with the first and third quartile: the machine's speed changes
// less between the two rounds of a pair than over the whole run.
//
// usage: copy_scale [--quick] [--nodes N] [--rounds R]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dendrel.h"
#include "harness.h"

namespace {

enum class Source { read, built, edited };
enum class Op { copy, parse };

const char *name_of(Source source) {
  switch (source) {
    case Source::read: return "read";
    case Source::built: return "built";
    case Source::edited: return "edited";
  }
  return "?";
}

std::string document_of(long n) {
  std::string text = "<root>";
  for (long i = 0; i < n; ++i) text += "<item id=\"" + std::to_string(i) + "\"/>";
  return text + "</root>";
}

DendrelNode *parse(const std::string &document) {
  return dendrel_parse_data(document.data(), static_cast<gssize>(document.size()),
                            DENDREL_PARSE_ONE_THREAD, nullptr);
}

DendrelNode *item(long i) {
  DendrelNode *node = dendrel_create_node();
  dendrel_set_name(node, "item");
  dendrel_add_attribute(node, "id", std::to_string(i).c_str());
  return node;
}

DendrelNode *source_tree(Source source, const std::string &document, long n) {
  if (source == Source::read) return parse(document);
  DendrelNode *root = dendrel_create_node();
  dendrel_set_name(root, "root");
  if (source == Source::built) {
    for (long i = 0; i < n; ++i) dendrel_add_child(root, item(i));
    return root;
  }
  std::vector<DendrelNode *> made;
  made.reserve(static_cast<size_t>(n));
  std::mt19937 random(7);
  for (long i = 0; i < n; ++i) {
    DendrelNode *node = item(i);
    if (made.empty()) {
      dendrel_add_child(root, node);
    } else {
      std::uniform_int_distribution<size_t> pick(0, made.size() - 1);
      dendrel_insert_before(made[pick(random)], node);
    }
    made.push_back(node);
  }
  return root;
}

// One round in a child process: the seconds op took, or -1.
double round_of(Op op, Source source, bool warm, const std::string &document, long n) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(pipe_fds[0]);
    double seconds = -1;
    if (op == Op::parse) {
      if (warm) dendrel_free_tree(parse(document));
      double start = bench::now();
      DendrelNode *tree = parse(document);
      seconds = bench::now() - start;
      if (!tree) seconds = -1;
    } else {
      DendrelNode *tree = source_tree(source, document, n);
      if (warm) dendrel_free_tree(dendrel_copy_tree(tree));
      double start = bench::now();
      DendrelNode *copy = dendrel_copy_tree(tree);
      seconds = bench::now() - start;
      if (!copy || g_list_length(copy->children) != static_cast<guint>(n)) seconds = -1;
    }
    ssize_t written = write(pipe_fds[1], &seconds, sizeof seconds);
    _exit(written == sizeof seconds ? 0 : 1);  // the trees go with the process
  }
  close(pipe_fds[1]);
  double seconds = -1;
  if (read(pipe_fds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return seconds;
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  double at = q * static_cast<double>(values.size() - 1);
  size_t low = static_cast<size_t>(at);
  size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

std::string ms(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  long n = 1000000;
  int rounds = 9;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--quick")) {
      n = 100000;
      rounds = 3;
    } else if (!std::strcmp(argv[i], "--nodes") && i + 1 < argc) {
      n = std::atol(argv[++i]);
    } else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: copy_scale [--quick] [--nodes N] [--rounds R]\n");
      return 2;
    }
  }
  const std::string document = document_of(n);
  std::printf("dendrel_copy_tree of a root with %ld children against a one-thread parse of "
              "the same document (%.1f MB); %d paired rounds, each in a fresh process.\n\n",
              n, static_cast<double>(document.size()) / 1e6, rounds);
  std::printf("| source | heap | copy | parse | copy/parse (quartiles) |\n");
  std::printf("|---|---|---:|---:|---:|\n");
  bool failed = false;
  for (Source source : {Source::read, Source::built, Source::edited}) {
    for (bool warm : {false, true}) {
      std::vector<double> copies, parses, ratios;
      for (int r = 0; r < rounds; ++r) {
        double copy = -1, parsed = -1;
        if (r % 2 == 0) {
          copy = round_of(Op::copy, source, warm, document, n);
          parsed = round_of(Op::parse, source, warm, document, n);
        } else {
          parsed = round_of(Op::parse, source, warm, document, n);
          copy = round_of(Op::copy, source, warm, document, n);
        }
        if (copy < 0 || parsed <= 0) {
          failed = true;
          continue;
        }
        copies.push_back(copy);
        parses.push_back(parsed);
        ratios.push_back(copy / parsed);
      }
      if (ratios.empty()) {
        std::printf("| %s | %s | failed | failed | - |\n", name_of(source),
                    warm ? "warm" : "cold");
        continue;
      }
      std::printf("| %s | %s | %s | %s | %.2fx (%.2f-%.2f) |\n", name_of(source),
                  warm ? "warm" : "cold", ms(quantile(copies, 0.5)).c_str(),
                  ms(quantile(parses, 0.5)).c_str(), quantile(ratios, 0.5),
                  quantile(ratios, 0.25), quantile(ratios, 0.75));
      std::fflush(stdout);
    }
  }
  return failed ? 1 : 0;
}
