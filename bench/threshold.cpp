// threshold: where a second thread starts to pay for itself. Reads
// realistic documents of growing size (cut from realistic-5mb at a record's
// end) with one thread and with two, the threshold forced either way, and
// prints the median time of each and their ratio; the readers take two
// threads from the smallest size at which two are faster at that size and
// every larger one. Built from the library's sources, since it forces the
// internal readers' path.
//
// usage: threshold [--data DIR] [--rounds N] [--sizes KIB,KIB,...]
//
// Each round runs in a fresh process (as compare's rounds do) and reads the
// document into enough trees to last about 2 MB of input; a one-thread and a
// two-thread round are taken back to back, and "two / one" is the median of
// their ratios: the cores of a shared virtual machine change speed in phases
// of seconds, which the two rounds of a pair share (see compare).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "read/driver.h"

namespace {

using dendrel::read::Mode;
using dendrel::read::ReadOptions;
using dendrel::read::ThreadUse;

// The first `size` bytes or so of the document, ended after a record of the
// top level and closed.
std::string cut_document(const std::string &whole, size_t size) {
  const std::string record_end = "\n  </record>\n";
  size_t at = whole.rfind(record_end, size);
  if (at == std::string::npos) return "";
  return whole.substr(0, at + record_end.size()) + "</catalog>\n";
}

// Seconds for one round of `copies` reads, in a fresh process.
double round_seconds(const std::string &doc, int copies, Mode mode, const ThreadUse &threads) {
  ReadOptions options;
  options.threads = threads;
  bench::ChildResult result = bench::run_in_child(
      [&](bench::Reporter &reporter) {
        std::vector<DendrelNode *> trees(static_cast<size_t>(copies));
        double start = bench::now();
        for (DendrelNode *&tree : trees)
          tree = dendrel::read::parse_buffer(doc.data(), doc.size(), mode, nullptr,
                                             dendrel::read::kMaxPiece, options);
        reporter.time("parse", bench::now() - start);
        for (DendrelNode *tree : trees) dendrel_free_tree(tree);
      },
      60);
  return result.median_of("parse");
}

}  // namespace

int main(int argc, char **argv) {
  std::string data = "bench/data";
  int rounds = 15;
  std::vector<size_t> sizes = {16, 32, 48, 64, 96, 128, 256, 512, 1024, 2048, 4096};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--data" && i + 1 < argc)
      data = argv[++i];
    else if (arg == "--rounds" && i + 1 < argc)
      rounds = atoi(argv[++i]);
    else if (arg == "--sizes" && i + 1 < argc) {  // in KiB, comma-separated
      sizes.clear();
      for (char *p = argv[++i]; *p;) {
        sizes.push_back(strtoul(p, &p, 10));
        if (*p == ',') ++p;
        else if (*p) break;
      }
    }
  }
  size_t length = 0;
  char *bytes = bench::read_file(data + "/realistic-5mb.xml", &length);
  if (!bytes) {
    fprintf(stderr, "threshold: no %s/realistic-5mb.xml (run gen_inputs.py)\n", data.c_str());
    return 1;
  }
  std::string whole(bytes, length);
  free(bytes);
  ThreadUse one;
  one.threshold = ThreadUse::kNever;
  ThreadUse two;
  two.threshold = 0;
  printf("| size | mode | one thread | two threads | two / one |\n|---:|---|---:|---:|---:|\n");
  for (size_t kib : sizes) {
    std::string doc = cut_document(whole, kib << 10);
    if (doc.empty()) continue;
    int copies = static_cast<int>((2u << 20) / doc.size()) + 1;
    for (Mode mode : {Mode::plain, Mode::namespaces}) {
      std::vector<double> ones, twos, ratios;
      for (int round = 0; round < rounds; ++round) {
        // Which goes first alternates, so that neither always follows the
        // other's heap or cache.
        double a = 0, b = 0;
        if (round % 2) b = round_seconds(doc, copies, mode, two) / copies;
        a = round_seconds(doc, copies, mode, one) / copies;
        if (!(round % 2)) b = round_seconds(doc, copies, mode, two) / copies;
        ones.push_back(a);
        twos.push_back(b);
        ratios.push_back(b / a);
      }
      printf("| %zu KiB | %s | %.1f µs | %.1f µs | %.2f |\n", doc.size() >> 10,
             mode == Mode::plain ? "plain" : "namespaces", bench::median(ones) * 1e6,
             bench::median(twos) * 1e6, bench::median(ratios));
      fflush(stdout);
    }
  }
  return 0;
}
