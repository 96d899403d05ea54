// tree_scale: how building, walking, searching and releasing a tree through
// the public node functions scale with the size of the tree.
//
// Two shapes, each at N and 10N nodes:
//   chain  every new node is added beneath the previous bottom node;
//   fan    every new node is appended to the children of one root through
//          dendrel_add_child (edit_scale takes wide trees further).
// The chain also runs at 100N, to tell the step past the last-level cache
// (N to 10N) from the growth of the algorithm (10N to 100N).
// Each case runs in a child process of its own, with a warm-up round and
// medians over the measured rounds; memory is read on the warm-up round.
//
// usage: tree_scale [--quick] [--timeout SECONDS]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dendrel.h"
#include "harness.h"
#include "rounds.h"

namespace {

struct Case {
  const char *shape;  // "chain" or "fan"
  long nodes;         // nodes below and including the root
};

const char *const kOps[] = {"build",     "iterate_depth",           "iterate_width",
                            "find_tags", "find_tag_with_attribute", "free"};

void count_node(gpointer, gpointer user_data) { ++*static_cast<long *>(user_data); }

// Builds the tree of a case: every node named "n", the last one also
// carrying the attribute k="v" so that the attribute search walks it all.
DendrelNode *build(const Case &c) {
  DendrelNode *root = dendrel_create_node();
  dendrel_set_name(root, "n");
  DendrelNode *bottom = root;
  bool chain = strcmp(c.shape, "chain") == 0;
  for (long i = 1; i < c.nodes; ++i) {
    DendrelNode *node = dendrel_create_node();
    dendrel_set_name(node, "n");
    if (i == c.nodes - 1) dendrel_add_attribute(node, "k", "v");
    dendrel_add_child(chain ? bottom : root, node);
    bottom = node;
  }
  return root;
}

void run_case(const Case &c, bench::Reporter &reporter, const bench::Rounds &rounds) {
  bench::run_rounds(reporter, rounds, [&](bench::Round &round) {
    long long heap_before = round.warm_up() ? bench::heap_in_use() : 0;
    long rss_before = bench::max_rss_kib();
    DendrelNode *root = nullptr;
    round.measure("build", [&] { root = build(c); });
    if (round.warm_up()) {
      round.reporter().value("heap_bytes", static_cast<double>(bench::heap_in_use() - heap_before));
      round.reporter().value("peak_rss_kib",
                             static_cast<double>(bench::max_rss_kib() - rss_before));
    }
    long seen = 0;
    round.measure("iterate_depth", [&] { dendrel_iterate_depth(root, count_node, &seen); });
    bool ok = seen == c.nodes;
    seen = 0;
    round.measure("iterate_width", [&] { dendrel_iterate_width(root, count_node, &seen); });
    ok = ok && seen == c.nodes;
    long found = 0;
    round.measure("find_tags", [&] {
      GList *list = dendrel_find_tags(root, "n");
      found = static_cast<long>(g_list_length(list));
      g_list_free(list);
    });
    ok = ok && found == c.nodes;
    DendrelNode *hit = nullptr;
    round.measure("find_tag_with_attribute",
                  [&] { hit = dendrel_find_tag_with_attribute(root, "n", "k", "v"); });
    ok = ok && hit && hit->depth == (strcmp(c.shape, "chain") == 0 ? c.nodes - 1 : 1);
    round.measure("free", [&] { dendrel_free_tree(root); });
    if (!ok) round.error("check", "walk, search or depth gave a wrong count");
    return true;
  });
}

std::string cell(const bench::ChildResult &r, const char *op) {
  std::string status = r.status(op);
  if (!status.empty()) return status;
  return bench::format_seconds(r.median_of(op));
}

}  // namespace

int main(int argc, char **argv) {
  double timeout = 120;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--quick"))
      quick = true;
    else if (!strcmp(argv[i], "--timeout") && i + 1 < argc)
      timeout = atof(argv[++i]);
  }
  const long chain_n = quick ? 10000 : 100000;
  const long fan_n = quick ? 1000 : 10000;
  // The third chain shows the step past the last-level cache: from 100k to
  // 1M nodes the tree outgrows it, from 1M to 10M the cost per node holds.
  std::vector<Case> cases = {{"chain", chain_n},
                             {"chain", chain_n * 10},
                             {"chain", chain_n * 100},
                             {"fan", fan_n},
                             {"fan", fan_n * 10}};
  bench::Rounds rounds;
  rounds.min_rounds = 3;
  rounds.max_rounds = 7;
  rounds.budget = 3.0;

  std::vector<bench::ChildResult> results;
  for (const Case &c : cases) {
    fprintf(stderr, "tree_scale: %s %ld\n", c.shape, c.nodes);
    results.push_back(bench::run_in_child(
        [&](bench::Reporter &reporter) { run_case(c, reporter, rounds); }, timeout));
  }

  printf(
      "| shape | nodes | build | iterate_depth | iterate_width | find_tags | "
      "find_tag_with_attribute | free | heap B/node | peak RSS | rounds |\n");
  printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < cases.size(); ++i) {
    const bench::ChildResult &r = results[i];
    printf("| %s | %ld |", cases[i].shape, cases[i].nodes);
    for (const char *op : kOps) printf(" %s |", cell(r, op).c_str());
    auto heap = r.values.find("heap_bytes");
    auto rss = r.values.find("peak_rss_kib");
    auto n = r.values.find("rounds");
    if (heap != r.values.end())
      printf(" %.1f |", heap->second / static_cast<double>(cases[i].nodes));
    else
      printf(" - |");
    if (rss != r.values.end())
      printf(" %s |", bench::format_mb(rss->second * 1024).c_str());
    else
      printf(" - |");
    printf(" %s |",
           n != r.values.end() ? std::to_string(static_cast<int>(n->second)).c_str() : "-");
    if (r.errors.count("check")) printf(" **%s**", r.errors.at("check").c_str());
    printf("\n");
  }
  printf("\nScaling, t(10N)/t(N) (10 is linear, 100 quadratic):\n\n");
  printf(
      "| shape | build | iterate_depth | iterate_width | find_tags | find_tag_with_attribute | "
      "free |\n");
  printf("|---|---:|---:|---:|---:|---:|---:|\n");
  for (size_t i = 0; i + 1 < cases.size(); ++i) {
    if (strcmp(cases[i].shape, cases[i + 1].shape) != 0) continue;
    printf("| %s %ld→%ld |", cases[i].shape, cases[i].nodes, cases[i + 1].nodes);
    for (const char *op : kOps) {
      double small = results[i].median_of(op), large = results[i + 1].median_of(op);
      if (small > 0 && large > 0)
        printf(" %.1f |", large / small);
      else
        printf(" - |");
    }
    printf("\n");
  }
  return 0;
}
