// path_query: what reading with DENDREL_PARSE_POSITIONS costs, and path
// queries on the realistic document beside pugixml's and libxml2's XPath
// for the same expressions.
//
// Reading: dendrel_parse_data on the bytes in memory, with and without the
// flag, in both modes, in pairs of rounds timed in wall time and in
// processor time (the cost is the median of the pairs' ratios; with two
// threads, processor time adds up both). Queries: the document is parsed once per round
// (untimed), then a compiled path selects and the list is released; the
// same query through dendrel_find_tags_with_attribute where it can say it,
// pugixml's precompiled xpath_query::evaluate_node_set and libxml2's
// xmlXPathCompiledEval (node-sets of attributes through
// dendrel_path_select_values). Each case runs in
// a child process, each round in a fresh fork, warm-up first, medians over
// the measured rounds; the match counts of the systems must agree.
//
// usage: path_query [--data DIR] [--input ID] [--timeout S] [--quick] [--query TEXT]
// (--query: only the queries whose expression holds TEXT, without the
// reading table; for measuring one query against the peers.)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dendrel.h"
#include "harness.h"
#include "rounds.h"

#ifdef DENDREL_BENCH_HAVE_PEERS
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <pugixml.hpp>
#endif

namespace {

struct Query {
  const char *expression;
  // The same question for dendrel_find_tags_with_attribute, or null.
  const char *name, *attribute, *value;
};

// Elements and attributes of bench/gen_inputs.py's realistic document.
const Query kQueries[] = {
    {"//author[@role='translator']", "author", "role", "translator"},
    {"//record[@lang='fr']/title", nullptr, nullptr, nullptr},
    {"//record[price]/parts/record[last()]", nullptr, nullptr, nullptr},
    {"//record[count(parts/record) > 2]/@id", nullptr, nullptr, nullptr},
    {"//author[contains(., 'Lind')]", nullptr, nullptr, nullptr},
    {"//record[@lang='fr'][position() <= 10]/title", nullptr, nullptr, nullptr},
    {"//title/following-sibling::author[@role='editor']", nullptr, nullptr, nullptr},
};

struct Input {
  char *data = nullptr;
  size_t length = 0;
};

DendrelNode *parse(const Input &input, int flags) {
  return dendrel_parse_data(input.data, static_cast<gssize>(input.length),
                            static_cast<DendrelParseFlags>(flags), nullptr);
}

// The processor time of this process: on a machine shared with other work
// a read's wall time swings by tens of percent from round to round, more
// than the difference measured here.
double cpu_now() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Rounds in pairs, one read without the flag and one with it, each in a
// fresh fork, the order changing from pair to pair: on a shared machine the
// load drifts between cases, and a pair's ratio is taken under one load.
void paired_reads(const Input &input, int mode, int pairs, bench::Reporter &reporter) {
  for (int pair = 0; pair <= pairs; ++pair) {  // pair 0 is the warm-up
    for (int half = 0; half < 2; ++half) {
      bool with = (pair + half) % 2 == 1;
      int flags = mode | (with ? DENDREL_PARSE_POSITIONS : 0);
      fflush(stdout);
      pid_t pid = fork();
      if (pid == 0) {
        double start = cpu_now();
        double wall_start = bench::now();
        DendrelNode *root = parse(input, flags);
        double seconds = cpu_now() - start;
        double wall = bench::now() - wall_start;
        gsize line = 0;
        bool has = root && dendrel_get_position(root, &line, nullptr);
        if (!root || has != with) reporter.error("read", "rejected, or positions wrong");
        if (pair > 0) {
          reporter.time(with ? "with" : "without", seconds);
          reporter.time(with ? "with_wall" : "without_wall", wall);
        }
        _exit(0);
      }
      int status = 0;
      while (waitpid(pid, &status, 0) < 0) {
      }
    }
  }
}

void dendrel_query_case(const Input &input, const Query &query, bool old_search,
                        bench::Reporter &reporter, const bench::Rounds &rounds) {
  bench::run_rounds(reporter, rounds, [&](bench::Round &round) {
    DendrelNode *root = parse(input, DENDREL_PARSE_DEFAULT);
    if (!root) {
      round.error("query", "rejected");
      return false;
    }
    DendrelPath *path = dendrel_path_new(query.expression, nullptr);
    guint matches = 0;
    round.measure("query", [&] {
      bool values = dendrel_path_result(path) == DENDREL_PATH_VALUES;
      GList *selected =
          old_search ? dendrel_find_tags_with_attribute(root, query.name, query.attribute, query.value)
          : values   ? dendrel_path_select_values(path, root)
                     : dendrel_path_select(path, root);
      matches = g_list_length(selected);
      g_list_free(selected);
    });
    round.reporter().value("matches", matches);
    dendrel_path_free(path);
    dendrel_free_tree(root);
    return true;
  });
}

#ifdef DENDREL_BENCH_HAVE_PEERS
void pugixml_query_case(const Input &input, const Query &query, bench::Reporter &reporter,
                        const bench::Rounds &rounds) {
  bench::run_rounds(reporter, rounds, [&](bench::Round &round) {
    pugi::xml_document doc;
    if (!doc.load_buffer(input.data, input.length)) {
      round.error("query", "rejected");
      return false;
    }
    pugi::xpath_query compiled(query.expression);
    size_t matches = 0;
    round.measure("query", [&] { matches = compiled.evaluate_node_set(doc).size(); });
    round.reporter().value("matches", static_cast<double>(matches));
    return true;
  });
}

void libxml2_query_case(const Input &input, const Query &query, bench::Reporter &reporter,
                        const bench::Rounds &rounds) {
  bench::run_rounds(reporter, rounds, [&](bench::Round &round) {
    xmlDocPtr doc = xmlReadMemory(input.data, static_cast<int>(input.length), "input.xml",
                                  nullptr, XML_PARSE_NONET | XML_PARSE_HUGE);
    if (!doc) {
      round.error("query", "rejected");
      return false;
    }
    xmlXPathCompExprPtr compiled =
        xmlXPathCompile(reinterpret_cast<const xmlChar *>(query.expression));
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    size_t matches = 0;
    round.measure("query", [&] {
      xmlXPathObjectPtr result = xmlXPathCompiledEval(compiled, context);
      matches = result && result->nodesetval ? static_cast<size_t>(result->nodesetval->nodeNr) : 0;
      xmlXPathFreeObject(result);
    });
    round.reporter().value("matches", static_cast<double>(matches));
    xmlXPathFreeContext(context);
    xmlXPathFreeCompExpr(compiled);
    xmlFreeDoc(doc);
    return true;
  });
}
#endif

std::string value_of(const bench::ChildResult &r, const char *key) {
  auto it = r.values.find(key);
  return it == r.values.end() ? "-" : std::to_string(static_cast<long long>(it->second));
}

std::string time_of(const bench::ChildResult &r, const char *op) {
  double t = r.median_of(op);
  return t < 0 ? r.status(op) : bench::format_seconds(t);
}

}  // namespace

int main(int argc, char **argv) {
  std::string data_dir = "bench/data";
  std::string input_id = "realistic-50mb";
  double timeout = 120;
  bool quick = false;
  const char *only = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--data") && i + 1 < argc)
      data_dir = argv[++i];
    else if (!strcmp(argv[i], "--input") && i + 1 < argc)
      input_id = argv[++i];
    else if (!strcmp(argv[i], "--timeout") && i + 1 < argc)
      timeout = atof(argv[++i]);
    else if (!strcmp(argv[i], "--quick"))
      quick = true;
    else if (!strcmp(argv[i], "--query") && i + 1 < argc)
      only = argv[++i];
  }
  if (quick && input_id == "realistic-50mb") input_id = "realistic-5mb";
  std::string file = data_dir + "/" + input_id + ".xml";
  Input input;
  input.data = bench::read_file(file, &input.length);
  if (!input.data) {
    fprintf(stderr, "path_query: cannot read %s\n", file.c_str());
    return 2;
  }
  bench::Rounds rounds;
  rounds.min_rounds = quick ? 3 : 7;
  rounds.max_rounds = quick ? 3 : 15;
  rounds.budget = quick ? 2.0 : 8.0;

  printf("Input: %s (%.1f MB). Medians of the measured rounds, each in a fresh process.\n\n",
         input_id.c_str(), static_cast<double>(input.length) / 1e6);

  const int pairs = quick ? 5 : 21;
  if (!only) {
    printf("| reading | without positions | with DENDREL_PARSE_POSITIONS | cost, wall time | "
           "cost, processor time (both threads) |\n");
    printf("|---|---:|---:|---:|---:|\n");
    for (int mode : {DENDREL_PARSE_DEFAULT, DENDREL_PARSE_NO_NS}) {
      const char *label = mode == DENDREL_PARSE_NO_NS ? "plain mode" : "namespace mode";
      fprintf(stderr, "path_query: read, %s\n", label);
      bench::ChildResult r = bench::run_in_child(
          [&](bench::Reporter &reporter) { paired_reads(input, mode, pairs, reporter); }, timeout * 4);
      // The median of the pairs' ratios: each pair ran under one load.
      auto cost = [&](const char *with, const char *without) {
        const std::vector<double> &a = r.times[with], &b = r.times[without];
        std::vector<double> ratios;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i]);
        return ratios.empty() ? 0.0 : bench::median(ratios) - 1;
      };
      if (r.times["with"].empty() || r.errors.count("read")) {
        printf("| %s | - | - | - | %s |\n", label,
               r.errors.count("read") ? r.errors["read"].c_str() : r.failure.c_str());
        continue;
      }
      printf("| %s | %s | %s | %+.1f%% | %+.1f%% |\n", label,
             bench::format_seconds(bench::median(r.times["without_wall"])).c_str(),
             bench::format_seconds(bench::median(r.times["with_wall"])).c_str(),
             cost("with_wall", "without_wall") * 100, cost("with", "without") * 100);
    }
    printf("\nReading: medians of %d pairs of reads, one without the flag and one with it, "
           "each in a fresh process, the order alternating; times are wall times.\n", pairs);
  }
  printf("\n| query | dendrel path | dendrel_find_tags_with_attribute | pugixml XPath | "
         "libxml2 XPath | matches |\n");
  printf("|---|---:|---:|---:|---:|---:|\n");
  for (const Query &query : kQueries) {
    if (only && !strstr(query.expression, only)) continue;
    fprintf(stderr, "path_query: %s\n", query.expression);
    bench::ChildResult path = bench::run_in_child(
        [&](bench::Reporter &r) { dendrel_query_case(input, query, false, r, rounds); }, timeout);
    std::string old_time = "-";
    std::string matches = value_of(path, "matches");
    bool agree = true;
    if (query.name) {
      bench::ChildResult old = bench::run_in_child(
          [&](bench::Reporter &r) { dendrel_query_case(input, query, true, r, rounds); }, timeout);
      old_time = time_of(old, "query");
      agree = agree && value_of(old, "matches") == matches;
    }
    std::string peer_time = "-", libxml2_time = "-";
#ifdef DENDREL_BENCH_HAVE_PEERS
    bench::ChildResult peer = bench::run_in_child(
        [&](bench::Reporter &r) { pugixml_query_case(input, query, r, rounds); }, timeout);
    peer_time = time_of(peer, "query");
    agree = agree && value_of(peer, "matches") == matches;
    // libxml2 takes tens of seconds for some of these on the large
    // document: its cases stop sooner, so that make bench stays bounded.
    bench::ChildResult libxml2 = bench::run_in_child(
        [&](bench::Reporter &r) { libxml2_query_case(input, query, r, rounds); },
        std::min(timeout, 30.0));
    libxml2_time = time_of(libxml2, "query");
    // A case that timed out has no count to compare.
    agree = agree && (value_of(libxml2, "matches") == "-" || value_of(libxml2, "matches") == matches);
#endif
    printf("| `%s` | %s | %s | %s | %s | %s%s |\n", query.expression,
           time_of(path, "query").c_str(), old_time.c_str(), peer_time.c_str(),
           libxml2_time.c_str(), matches.c_str(), agree ? "" : " **counts differ**");
  }
  free(input.data);
  return 0;
}
