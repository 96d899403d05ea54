// The two-thread reader gives exactly what the one-thread reader gives:
// every corpus document and fuzz seed, and inputs made to stress the
// hand-over of reports between the threads, are read both ways, with the
// threshold forced to 0 so that even the smallest input takes two threads.
// Also the helper thread itself: how it is made, and what happens when it
// cannot be. Built from the library's sources, since it calls the internal
// readers.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../fuzz/both_paths.h"
#include "read/flags.h"
#include "support/corpus.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace {

using dendrel::read::kMaxPiece;
using dendrel::read::Mode;
using dendrel::read::ThreadUse;
using dendrel_paths::compare_buffer;
using dendrel_paths::compare_file;
using dendrel_paths::Step;

std::string repeat(const std::string &piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The two heaviest comparisons run in shards, a CTest case each, so that
// they run side by side: one step of the comparison (a mode, whole or in
// pieces, a variant) over bytes in memory or over a file.
enum class Source { memory, file };

struct Shard {
  Source source;
  Step step;
};

std::vector<Shard> shards(std::size_t piece_size) {
  std::vector<Shard> all;
  for (const Step &step : dendrel_paths::buffer_steps(piece_size))
    all.push_back({Source::memory, step});
  for (const Step &step : dendrel_paths::file_steps(piece_size))
    all.push_back({Source::file, step});
  return all;
}

std::string identifier(std::string words) {
  for (char &c : words)
    if (!g_ascii_isalnum(c)) c = '_';
  return words;
}

std::string shard_words(const Shard &shard) {
  return std::string(dendrel_paths::mode_name(shard.step.mode)) +
         (shard.source == Source::memory ? " memory" : " file") +
         (shard.step.piece < kMaxPiece ? " pieces" : " whole") +
         dendrel_paths::variant_name(shard.step.variant);
}

// What a shard reads, for CTest's list of cases, in place of the value's
// bytes.
void PrintTo(const Shard &shard, std::ostream *out) {
  *out << (shard.source == Source::memory ? "parse_buffer, parse_reporting"
                                          : "read_file, load_reporting")
       << " (" << dendrel_paths::mode_name(shard.step.mode) << ", "
       << (shard.step.piece < kMaxPiece ? "pieces of " + std::to_string(shard.step.piece)
                                        : std::string("whole"));
  std::string variant = dendrel_paths::variant_name(shard.step.variant);
  if (!variant.empty()) *out << "," << variant;
  *out << ")";
}

std::string compare(const Shard &shard, const std::string &path, const std::string &bytes) {
  return shard.source == Source::memory
             ? dendrel_paths::compare_buffer_step(bytes.data(), bytes.size(), shard.step)
             : dendrel_paths::compare_file_step(path.c_str(), shard.step);
}

// The first difference that compare_one finds in each file, or "" for none,
// four files at a time: every read of a small document starts a thread and
// waits for it, which on a busy machine means waiting for a turn on a
// processor, and four at a time keep the waits from adding up.
std::vector<std::string> compare_each(
    const std::vector<std::string> &paths,
    const std::function<std::string(const std::string &)> &compare_one) {
  std::vector<std::string> found(paths.size());
  std::atomic<std::size_t> next{0};
  auto compare_next = [&] {
    for (std::size_t i; (i = next++) < paths.size();) found[i] = compare_one(paths[i]);
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back(compare_next);
  for (std::thread &worker : workers) worker.join();
  return found;
}

class TwoThreadsCorpus : public ::testing::TestWithParam<Shard> {};

// The whole conformance suite, every file as it lies and as bytes in memory;
// the count of documents compared is printed for the record.
TEST_P(TwoThreadsCorpus, EveryDocumentReadsAsWithOneThread) {
  if (corpus_dir().empty()) GTEST_SKIP() << kNoCorpus;
  const Shard &shard = GetParam();
  // DENDREL_QUICK (the ThreadSanitizer run) reads the files whole only: the
  // bytes in memory are still read in pieces too.
  if (shard.source == Source::file && shard.step.piece < kMaxPiece && g_getenv("DENDREL_QUICK"))
    GTEST_SKIP() << "DENDREL_QUICK: files are read whole only";
  const std::vector<std::string> paths = files_below(corpus_dir(), ".xml");
  const std::vector<std::string> found = compare_each(paths, [&](const std::string &path) {
    std::string bytes;
    if (shard.source == Source::memory && !read_file(path, &bytes))
      return std::string("unreadable");
    return compare(shard, path, bytes);
  });
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    ASSERT_EQ(found[i], "");
  }
  EXPECT_GT(paths.size(), 1000u);
  std::printf("compared %zu corpus documents, one thread against two: no difference\n",
              paths.size());
}

INSTANTIATE_TEST_SUITE_P(Shards, TwoThreadsCorpus, ::testing::ValuesIn(shards(61)),
                         [](const auto &info) { return identifier(shard_words(info.param)); });

TEST(TwoThreads, EveryFuzzSeedAndRegressionReadsAsWithOneThread) {
  const std::string root = std::string(DENDREL_SOURCE_DIR) + "/fuzz/";
  std::vector<std::string> paths;
  for (const char *dir : {"seeds", "regressions"})
    for (const std::string &path : files_below(root + dir))
      if (!g_str_has_suffix(path.c_str(), ".md")) paths.push_back(path);
  const std::vector<std::string> found = compare_each(paths, [](const std::string &path) {
    std::string bytes;
    if (!read_file(path, &bytes)) return std::string("unreadable");
    for (std::size_t piece : {1, 7, 4096}) {
      std::string difference = compare_buffer(bytes.data(), bytes.size(), piece);
      if (!difference.empty()) return difference;
    }
    return compare_file(path.c_str(), 5);
  });
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    ASSERT_EQ(found[i], "");
  }
  EXPECT_GT(paths.size(), 10u);
  std::printf("compared %zu fuzz inputs, one thread against two: no difference\n", paths.size());
}

// Reports larger than a block (lent to the builder), reports that straddle
// blocks, long runs of small reports, and parses that stop: rejected
// documents at every kind of place, the amplification limit, no element.
// Each document is made only in the shard that reads it.
const std::string &big_text() {
  static const std::string text(600000, 't');
  return text;
}

const std::string &big_name() {
  static const std::string name(300000, 'n');
  return name;
}

// Entities l0 to l<levels>, each the next one's value ten times over, the
// first one's value given.
std::string laughs(const std::string &first, int levels = 9) {
  std::string dtd = "<!DOCTYPE r [<!ENTITY l0 \"" + first + "\">";
  for (int i = 1; i <= levels; ++i)
    dtd += "<!ENTITY l" + std::to_string(i) + " \"" +
           repeat("&l" + std::to_string(i - 1) + ";", 10) + "\">";
  return dtd + "]>";
}

// Twenty references to an entity of a thousand pieces of a kilobyte: expat
// stops at its amplification limit partway, after some 8 MB of what they
// expand to. A single reference to l9 is refused at the reference by the
// expat of Debian 12's later updates, and partway through its expansion by
// the earlier ones.
std::string laughs_partway(const std::string &piece) {
  return laughs(piece, 3) + "<r>" + repeat("&l3;", 20) + "</r>";
}

struct ReportCase {
  const char *name;
  std::string (*document)();
};

const ReportCase kReportCases[] = {
    {"empty", [] { return std::string(); }},
    {"no element", [] { return std::string("<?xml version='1.0'?><!-- nothing -->"); }},
    {"one element", [] { return std::string("<a/>"); }},
    {"text larger than any block",
     [] { return "<r> a \n" + big_text() + "\n b <c/>" + big_text() + "</r>"; }},
    {"attribute value larger than any block",
     [] { return "<r x='1' y='" + big_text() + "' z='2'><c/></r>"; }},
    {"name larger than any block",
     [] { return "<" + big_name() + " a='1'>t</" + big_name() + ">"; }},
    {"many attributes",
     [] {
       std::string attributes;
       for (int i = 0; i < 20000; ++i) attributes += " a" + std::to_string(i) + "='v'";
       return "<r" + attributes + "/>";
     }},
    {"namespace larger than any block",
     [] {
       return "<p:r xmlns:p='urn:" + big_text() + "' xmlns='urn:d'><p:c xmlns=''/><q/></p:r>";
     }},
    {"namespaces undeclared",
     [] { return std::string("<r xmlns='urn:a' xmlns:p='urn:p'><c xmlns=''><p:d/></c></r>"); }},
    {"many small reports",
     [] { return "<r>" + repeat("<e a='1'>x &amp; y<![CDATA[ z ]]></e>\n", 30000) + "</r>"; }},
    {"deep", [] { return repeat("<d>", 50000) + "text" + repeat("</d>", 50000); }},
    {"rejected in text",
     [] { return "<r><a>one</a>" + big_text() + "<b>two</b><c>&undefined;</c></r>"; }},
    {"rejected mid-tag", [] { return "<r>" + repeat("<e>x</e>", 20000) + "<e a='1' a='2'/></r>"; }},
    {"ends inside an element", [] { return "<r>" + repeat("<e>x</e>\n", 20000) + "<open>"; }},
    {"unbound prefix", [] { return "<r>" + repeat("<e/>", 10000) + "<p:e/></r>"; }},
    {"invalid bytes", [] { return "<r>" + repeat("<e>x</e>", 10000) + "<e>\xff\xfe</e></r>"; }},
    {"amplification limit in text", [] { return laughs("lol") + "<r>&l9;</r>"; }},
    {"amplification limit in elements", [] { return laughs("<e>x</e>") + "<r>&l9;</r>"; }},
    {"amplification limit partway in text", [] { return laughs_partway(repeat("lol ", 256)); }},
    {"amplification limit partway in elements",
     [] { return laughs_partway("<e>" + repeat("lol ", 256) + "</e>"); }},
    {"lines of text", [] { return "<t>\n" + repeat("line of text\r\n", 50000) + "</t>"; }},
    {"utf-16", [] { return std::string("\xff\xfe<\0r\0>\0x\0<\0/\0r\0>\0", 16); }},
};

struct ReportShard {
  const ReportCase *report_case;
  Shard shard;
};

std::string report_shard_words(const ReportShard &shard) {
  return std::string(shard.report_case->name) + " " + shard_words(shard.shard);
}

void PrintTo(const ReportShard &shard, std::ostream *out) { PrintTo(shard.shard, out); }

std::vector<ReportShard> report_shards() {
  std::vector<ReportShard> all;
  for (const ReportCase &report_case : kReportCases)
    for (const Shard &shard : shards(4093)) all.push_back({&report_case, shard});
  return all;
}

class TwoThreads : public ::testing::TestWithParam<ReportShard> {};

TEST_P(TwoThreads, ReportsOfEverySizeAndEveryEnding) {
  const ReportShard &param = GetParam();
  const std::string doc = param.report_case->document();
  TempDir dir("pipeline");
  std::string path = param.shard.source == Source::file ? dir.write("doc.xml", doc) : "";
  EXPECT_EQ(compare(param.shard, path, doc), "");
}

INSTANTIATE_TEST_SUITE_P(Shards, TwoThreads, ::testing::ValuesIn(report_shards()),
                         [](const auto &info) {
                           return identifier(report_shard_words(info.param));
                         });

// The reports that the tree does not keep travel through the same table as
// those it does: every argument of each kind of report, strings null or
// not, ints, reports larger than any block, arrives as expat gave it.
std::string watched;

void put_argument(const char *string) {
  watched += string ? " \"" + std::string(string) + "\"" : " null";
}
void put_argument(int value) { watched += " " + std::to_string(value); }

template <typename... Args>
void record(const char *kind, Args... args) {
  watched += kind;
  watched += ":";
  (put_argument(args), ...);
  watched += "\n";
}

void watch_reports(dendrel::read::Builder *builder) noexcept {
  dendrel::read::Handlers &on = builder->handlers;
  on.comment = [](void *, const XML_Char *data) { record("comment", data); };
  on.processing_instruction = [](void *, const XML_Char *target, const XML_Char *data) {
    record("pi", target, data);
  };
  on.doctype_start = [](void *, const XML_Char *name, const XML_Char *system_id,
                        const XML_Char *public_id, int internal_subset) {
    record("doctype", name, system_id, public_id, internal_subset);
  };
  on.skipped_entity = [](void *, const XML_Char *name, int parameter) {
    record("skipped", name, parameter);
  };
  on.namespace_end = [](void *, const XML_Char *prefix) { record("namespace end", prefix); };
}

TEST(TwoThreads, EveryArgumentOfEveryKindOfReportArrives) {
  const std::string big(5000, 'c');
  const struct {
    std::string doc;
    std::vector<std::string> seen;  // a few of the reports, as a check of the case
  } cases[] = {
      {"<!DOCTYPE r SYSTEM 'r.dtd' [<!ENTITY e 'v'>]>\n<!-- top -->"
       "<r xmlns='urn:d' xmlns:p='urn:p'>&u;<!--" + big + "--><?pi some data?><?bare?>"
       "<?" + big + " " + big + "?><p:c/></r>",
       {"doctype: \"r\" \"r.dtd\" null 1\n", "skipped: \"u\" 0\n",
        "comment: \"" + big + "\"\n", "pi: \"bare\" \"\"\n", "namespace end: null\n"}},
      {"<!DOCTYPE r PUBLIC '-//p' 's.dtd'><r>&u;</r>",
       {"doctype: \"r\" \"s.dtd\" \"-//p\" 0\n", "skipped: \"u\" 0\n"}},
      {"<!DOCTYPE " + big + "><" + big + "/>", {"doctype: \"" + big + "\" null null 0\n"}},
  };
  for (const auto &c : cases) {
    const std::string &doc = c.doc;
    SCOPED_TRACE(doc.substr(0, 60));
    dendrel::read::ReadOptions options;
    options.watch = watch_reports;
    options.threads = dendrel_paths::one_thread();
    watched.clear();
    dendrel_free_tree(dendrel::read::parse_buffer(doc.data(), doc.size(), Mode::namespaces,
                                                  nullptr, kMaxPiece, options));
    const std::string want = watched;
    for (const std::string &report : c.seen)
      EXPECT_NE(want.find(report), std::string::npos) << report.substr(0, 60);
    for (const ThreadUse &threads : dendrel_paths::two_threads()) {
      options.threads = threads;
      watched.clear();
      dendrel_free_tree(dendrel::read::parse_buffer(doc.data(), doc.size(), Mode::namespaces,
                                                    nullptr, kMaxPiece, options));
      EXPECT_EQ(watched, want) << "block size " << threads.block_size;
    }
  }
}

// ---- The helper thread ------------------------------------------------------

int task_count() {
  int count = 0;
  DIR *tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (dirent *entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

// The kernel wakes a thread's joiner before it has released the thread's
// task, which /proc may list a moment longer: a thread that is still there
// after two seconds was left running.
int task_count_settled_at(int wanted) {
  for (int waited = 0; waited < 2000 && task_count() != wanted; ++waited) g_usleep(1000);
  return task_count();
}

struct SeenByFeed {
  pthread_t thread;
  bool all_blocked = false;
};

DendrelNode *read_watched(const std::string &doc, const ThreadUse &threads, SeenByFeed *seen) {
  dendrel::read::ReadOptions options;
  options.threads = threads;
  return dendrel::read::read_tree(dendrel::read::ParseSetup{Mode::plain, doc.size(), kMaxPiece, options}, nullptr,
                                  [&](dendrel::read::TreeParse &parse) {
                                    seen->thread = pthread_self();
                                    sigset_t mask;
                                    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
                                    seen->all_blocked = sigismember(&mask, SIGINT) == 1 &&
                                                        sigismember(&mask, SIGTERM) == 1 &&
                                                        sigismember(&mask, SIGUSR1) == 1 &&
                                                        sigismember(&mask, SIGPIPE) == 1;
                                    parse.feed(doc.data(), doc.size(), true);
                                  });
}

// expat runs in a thread of its own, with every signal blocked, which is
// gone when the call returns; the caller's own mask is left as it was.
TEST(TwoThreads, HelperIsMadeForTheCallWithSignalsBlocked) {
  const std::string doc = "<r>" + repeat("<e>x</e>", 1000) + "</r>";
  ThreadUse threads;
  threads.threshold = 0;
  SeenByFeed seen;
  // One read first: a sanitizer's runtime may start a thread of its own at
  // the first thread the process makes, and keep it.
  dendrel_free_tree(read_watched(doc, threads, &seen));
  int before = task_count_settled_at(1);
  sigset_t mask_before, mask_after;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask_before);
  DendrelNode *root = read_watched(doc, threads, &seen);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(g_list_length(root->children), 1000u);
  dendrel_free_tree(root);
  EXPECT_FALSE(pthread_equal(seen.thread, pthread_self()));
  EXPECT_TRUE(seen.all_blocked);
  EXPECT_EQ(task_count_settled_at(before), before);
  pthread_sigmask(SIG_BLOCK, nullptr, &mask_after);
  EXPECT_EQ(sigismember(&mask_after, SIGINT), sigismember(&mask_before, SIGINT));
  EXPECT_EQ(sigismember(&mask_after, SIGUSR1), sigismember(&mask_before, SIGUSR1));

  // Below the threshold, or with the one-thread flag, the caller parses.
  threads.threshold = doc.size() + 1;
  root = read_watched(doc, threads, &seen);
  EXPECT_TRUE(pthread_equal(seen.thread, pthread_self()));
  dendrel_free_tree(root);
  root = read_watched(doc, dendrel::read::thread_use_of(DENDREL_PARSE_ONE_THREAD), &seen);
  EXPECT_TRUE(pthread_equal(seen.thread, pthread_self()));
  dendrel_free_tree(root);
  EXPECT_EQ(dendrel::read::thread_use_of(DENDREL_PARSE_NO_NS).threshold,
            ThreadUse{}.threshold);
}

int refuse_thread(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *) { return EAGAIN; }

// A thread that cannot be made leaves the call to the calling thread, with
// the same result.
TEST(TwoThreads, NoThreadMeansOneThread) {
  const std::string doc = "<r a='1'>" + repeat("<e>x</e>", 1000) + "<broken></r>";
  ThreadUse threads;
  threads.threshold = 0;
  threads.start_thread = refuse_thread;
  SeenByFeed seen;
  DendrelNode *root = read_watched(doc, threads, &seen);
  EXPECT_TRUE(pthread_equal(seen.thread, pthread_self()));
  std::string refused = dendrel_paths::describe_tree(root);
  dendrel_free_tree(root);
  root = read_watched(doc, dendrel_paths::one_thread(), &seen);
  EXPECT_EQ(refused, dendrel_paths::describe_tree(root));
  dendrel_free_tree(root);
}

}  // namespace
