// io_scale: how reading, writing and releasing scale with the size of a
// document, for the shapes that stress a tree library: many siblings, deep
// nesting, long text and many attributes, at N and 10N, and a realistic
// document read from bench/data (5 MB and 50 MB).
//
// Each case runs in a child process of its own with a time limit, so a case
// that does not scale is reported as a timeout rather than stalling the run.
//
// usage: io_scale [--data DIR] [--quick] [--timeout SECONDS]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dendrel.h"
#include "harness.h"
#include "rounds.h"

namespace {

// Built with brace lists that fill the first four fields, so the two flags keep their false
// defaults unless a case sets them afterwards. A non-empty file takes precedence over shape as the
// source of the document.
struct Case {
  std::string shape;  // rows with the same shape form one scaling pair
  std::string label;
  // Number of repeated items for a generated shape. For a case read from a file it is only the
  // megabyte figure shown in the tables and has no effect on what is read.
  long n;
  std::string file;           // read from here when not empty
  bool write_bottom = false;  // serialize a subtree near the bottom of a chain
  bool write_only = false;    // only parse plain and serialize
};

// Builds the whole input in memory before any timing starts. A shape that matches no branch gives
// an empty string; the realistic cases never get here because they name a file.
std::string make_document(const Case &c) {
  std::string doc;
  if (c.shape == "siblings") {
    // Each child line is 7 bytes and the root's two tags with their newlines take 15, so N =
    // 100000 needs 700015 bytes and the string never regrows.
    doc.reserve(static_cast<size_t>(c.n) * 7 + 16);
    doc += "<root>\n";
    for (long i = 0; i < c.n; ++i) doc += "  <c/>\n";
    doc += "</root>\n";
  } else if (c.shape == "chain" || c.shape == "chain-write") {
    // Three bytes to open and four to close each level.
    doc.reserve(static_cast<size_t>(c.n) * 7);
    for (long i = 0; i < c.n; ++i) doc += "<d>";
    for (long i = 0; i < c.n; ++i) doc += "</d>";
  } else if (c.shape == "lines") {
    // A line is 21 bytes while the index fits seven digits, which holds up to N = 10000000.
    doc.reserve(static_cast<size_t>(c.n) * 21 + 16);
    doc += "<t>\n";
    char line[64];
    for (long i = 0; i < c.n; ++i) {
      snprintf(line, sizeof line, "line %07ld of text\n", i);
      doc += line;
    }
    doc += "</t>\n";
  } else if (c.shape == "attributes") {
    doc += "<e";
    char attr[64];
    for (long i = 0; i < c.n; ++i) {
      // The index goes into the name as well as the value because XML forbids two attributes of
      // the same name on one element.
      snprintf(attr, sizeof attr, " a%ld=\"value %ld\"", i, i);
      doc += attr;
    }
    doc += "/>\n";
  }
  return doc;
}

void count_node(gpointer, gpointer user_data) { ++*static_cast<long *>(user_data); }

// Follows first children with a loop rather than recursion, so a chain a million deep uses vector
// space, not stack. With five nodes it returns path[2], which has two below it; with fewer than
// three it returns the root.
DendrelNode *near_bottom(DendrelNode *root) {
  // The node two levels above the deepest one of a chain: a subtree of three
  // nodes that sits a whole chain deep.
  std::vector<DendrelNode *> path;
  for (DendrelNode *node = root; node;
       node = node->children ? static_cast<DendrelNode *>(node->children->data) : nullptr)
    path.push_back(node);
  return path.size() > 2 ? path[path.size() - 3] : root;
}

// Body of one child process: everything it learns leaves through the reporter, under the operation
// names that kOps looks up later. The input is prepared first, so neither file reading nor
// generation is counted in a measurement.
void run_case(const Case &c, bench::Reporter &reporter, const bench::Rounds &rounds) {
  std::string text;
  if (!c.file.empty()) {
    size_t length = 0;
    char *buffer = bench::read_file(c.file, &length);
    if (!buffer) {
      reporter.error("parse_ns", "cannot read " + c.file);
      return;
    }
    text.assign(buffer, length);
    free(buffer);
  } else {
    text = make_document(c);
  }
  reporter.value("input_bytes", static_cast<double>(text.size()));
  // Points into text, which must stay unchanged until both sets of rounds are done. The parse
  // calls get no length, so they depend on the terminating zero.
  const char *xml = text.c_str();
  // Namespace mode and plain mode get rounds of their own, so that each
  // parse starts on an unused heap.
  if (!c.write_only) {
    bench::run_rounds(reporter, rounds, [&](bench::Round &round) {
      DendrelNode *tree = nullptr;
      long long heap_before = round.warm_up() ? bench::heap_in_use() : 0;
      // A high-water mark never falls, so the difference taken below only shows growth beyond the
      // earlier peak. That is why it is reported from the warm-up, before other parses have raised
      // it.
      long rss_before = bench::max_rss_kib();
      round.measure("parse_ns", [&] { tree = dendrel_parse_string(xml); });
      if (!tree) {
        round.error("parse_ns", "no tree");
        return false;
      }
      if (round.warm_up()) {
        // Counting happens between the timed steps, so the walk adds nothing to either. The heap
        // figure must be read while the tree is still alive.
        long elements = 0;
        dendrel_iterate_depth(tree, count_node, &elements);
        round.reporter().value("elements", static_cast<double>(elements));
        round.reporter().value("heap_bytes",
                               static_cast<double>(bench::heap_in_use() - heap_before));
        round.reporter().value("peak_rss_kib",
                               static_cast<double>(bench::max_rss_kib() - rss_before));
      }
      // The only timed release; the plain rounds free their tree outside any measurement.
      round.measure("free", [&] { dendrel_free_tree(tree); });
      return true;
    });
  }
  bench::run_rounds(reporter, rounds, [&](bench::Round &round) {
    DendrelNode *tree = nullptr;
    round.measure("parse_plain", [&] { tree = dendrel_parse_string_no_ns(xml); });
    if (!tree) {
      round.error("parse_plain", "no tree");
      return false;
    }
    // For a chain the subtree stays three nodes whatever N is, so a serialize time that grows with
    // N comes from the depth above it, not from the output.
    DendrelNode *subject = c.write_bottom ? near_bottom(tree) : tree;
    size_t written = 0;
    // The time covers the length scan and the release of the string as well as the write. A null
    // result counts as zero bytes.
    round.measure("serialize", [&] {
      char *out = dendrel_get_xml(subject);
      written = out ? strlen(out) : 0;
      g_free(out);
    });
    if (round.warm_up()) round.reporter().value("output_bytes", static_cast<double>(written));
    dendrel_free_tree(tree);
    return true;
  });
}

// The order must match the column headings of both tables, and the strings must match the names
// passed to measure.
const char *const kOps[] = {"parse_ns", "parse_plain", "serialize", "free"};

// A write-only case leaves blank the operations it skips on purpose, so they don't read as "not
// run". Otherwise a failure text takes the place of the time.
std::string cell(const bench::ChildResult &r, const char *op, const Case &c) {
  if (c.write_only && strcmp(op, "parse_ns") == 0) return "";
  if (c.write_only && strcmp(op, "free") == 0) return "";
  std::string status = r.status(op);
  if (!status.empty()) return status;
  return bench::format_seconds(r.median_of(op));
}

// Gives -1 for a value the child never reported, which the tables turn into a dash.
double value(const bench::ChildResult &r, const char *key) {
  auto v = r.values.find(key);
  return v == r.values.end() ? -1 : v->second;
}

}  // namespace

int main(int argc, char **argv) {
  double timeout = 60;
  bool quick = false;
  std::string data = "bench/data";
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--quick"))
      quick = true;
    else if (!strcmp(argv[i], "--timeout") && i + 1 < argc)
      timeout = atof(argv[++i]);
    else if (!strcmp(argv[i], "--data") && i + 1 < argc)
      data = argv[++i];
  }
  // Quick mode shrinks 100000 and 1000000 to 10000 and 100000, keeping the tenfold step. The loops
  // with fixed sizes are unaffected.
  const long k = quick ? 10 : 1;
  // Order matters: the scaling table compares neighbours, so the two sizes of a shape must be
  // adjacent with the smaller first.
  std::vector<Case> cases;
  for (long n : {100000 / k, 1000000 / k})
    cases.push_back({"siblings", "root with N children", n, ""});
  for (long n : {100000 / k, 1000000 / k}) {
    Case c{"chain", "chain N deep (subtree near the bottom written)", n, ""};
    c.write_bottom = true;
    cases.push_back(c);
  }
  // Output grows with the square of N, so 10000 already means about 100 million bytes; a million
  // levels would mean about 10^12.
  for (long n : {1000L, 10000L}) {
    Case c{"chain-write", "chain N deep, written whole (~N² bytes)", n, ""};
    c.write_only = true;
    cases.push_back(c);
  }
  for (long n : {100000 / k, 1000000 / k}) cases.push_back({"lines", "text of N lines", n, ""});
  for (long n : {1000L, 10000L})
    cases.push_back({"attributes", "element with N attributes", n, ""});
  {
    std::string small = data + "/realistic-5mb.xml", large = data + "/realistic-50mb.xml";
    // Both files are required, since one alone would have no partner in the scaling table.
    if (access(small.c_str(), R_OK) == 0 && access(large.c_str(), R_OK) == 0 && !quick) {
      cases.push_back({"realistic", "realistic document, bytes", 5, small});
      cases.push_back({"realistic", "realistic document, bytes", 50, large});
    } else {
      fprintf(stderr, "io_scale: no realistic documents in %s (run gen_inputs.py)\n", data.c_str());
    }
  }
  // With single_after left unset, slow_after() is half the budget, 1.5 seconds.
  bench::Rounds rounds;
  rounds.min_rounds = 3;
  rounds.max_rounds = 7;
  rounds.budget = 3.0;

  // Filled in step with cases, so the same index names a case and its result. Tables are printed
  // only after the last child has ended.
  std::vector<bench::ChildResult> results;
  for (const Case &c : cases) {
    fprintf(stderr, "io_scale: %s %ld\n", c.shape.c_str(), c.n);
    // The time limit covers the whole case, both sets of rounds together. Capturing by reference
    // works because run_in_child waits for the child before it returns.
    results.push_back(bench::run_in_child(
        [&](bench::Reporter &reporter) { run_case(c, reporter, rounds); }, timeout));
  }

  printf(
      "| shape | N | input | parse (ns) | parse (plain) | serialize | free | output | "
      "elements | heap after parse | heap B/element | peak RSS of parse | rounds |\n");
  printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    const bench::ChildResult &r = results[i];
    std::string n = c.file.empty() ? std::to_string(c.n) : std::to_string(c.n) + " MB";
    printf("| %s | %s | %s |", c.label.c_str(), n.c_str(),
           bench::format_mb(value(r, "input_bytes")).c_str());
    for (const char *op : kOps) printf(" %s |", cell(r, op, c).c_str());
    double out = value(r, "output_bytes"), elements = value(r, "elements"),
           heap = value(r, "heap_bytes"), rss = value(r, "peak_rss_kib"),
           n_rounds = value(r, "rounds");
    printf(" %s |", out >= 0 ? bench::format_mb(out).c_str() : "-");
    printf(" %s |", elements >= 0 ? std::to_string(static_cast<long>(elements)).c_str() : "-");
    printf(" %s |", heap >= 0 ? bench::format_mb(heap).c_str() : "-");
    // Skipped for documents with a single element, such as the text and attribute shapes, where
    // the quotient would just repeat the total.
    if (heap >= 0 && elements > 1)
      printf(" %.1f |", heap / elements);
    else
      printf(" - |");
    printf(" %s |", rss >= 0 ? bench::format_mb(rss * 1024).c_str() : "-");
    printf(" %s |\n", n_rounds >= 0 ? std::to_string(static_cast<int>(n_rounds)).c_str() : "-");
  }
  printf(
      "\nScaling, t(10N)/t(N) (about 10 is linear; the whole-chain write grows with its "
      "~N² output, so 100 is expected there):\n\n");
  printf(
      "| shape | input bytes ratio | output bytes ratio | parse (ns) | parse (plain) | "
      "serialize | free |\n|---|---:|---:|---:|---:|---:|---:|\n");
  // Handles one pair per pass: a mismatch moves on by one, while the extra increment at the end
  // steps over the partner just used.
  for (size_t i = 0; i + 1 < cases.size(); ++i) {
    if (cases[i].shape != cases[i + 1].shape) continue;
    printf("| %s %ld→%ld |", cases[i].shape.c_str(), cases[i].n, cases[i + 1].n);
    double bytes_small = value(results[i], "input_bytes"),
           bytes_large = value(results[i + 1], "input_bytes");
    if (bytes_small > 0 && bytes_large > 0)
      printf(" %.2f |", bytes_large / bytes_small);
    else
      printf(" - |");
    double out_small = value(results[i], "output_bytes"),
           out_large = value(results[i + 1], "output_bytes");
    if (out_small > 0 && out_large > 0)
      printf(" %.2f |", out_large / out_small);
    else
      printf(" - |");
    for (const char *op : kOps) {
      // A missing median is -1 and prints as a dash. An operation that failed in a later round
      // still has a ratio here from the rounds it finished, though the first table shows the
      // failure. For example, 12 ms and 126 ms give 10.5.
      double small = results[i].median_of(op), large = results[i + 1].median_of(op);
      if (small > 0 && large > 0)
        printf(" %.1f |", large / small);
      else
        printf(" - |");
    }
    printf("\n");
    ++i;
  }
  return 0;
}
