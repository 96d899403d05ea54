// The pull reader against the tree read whole: every START in pre-order and
// every END in post-order carries the fields of that tree's element, the
// root left at the end is that tree, and a refused document gives the
// error dendrel_load_file_full() or dendrel_parse_data() gives, after the
// events of what came before. Input is also read in chunks of a few bytes,
// so that every cut between two reads is met on small documents.
#include <fcntl.h>
#include <sys/stat.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "read/loaders.h"
#include "read/reader.h"
#include "read/flags.h"
#include "../fuzz/expat_text.h"
#include "support/corpus.h"
#include "support/owners.h"
#include "support/temp_dir.h"
#include "support/tree_compare.h"

namespace {

using dendrel_test::difference;

struct ReaderDeleter {
  void operator()(DendrelReader *reader) const { dendrel_reader_free(reader); }
};
using Reader = std::unique_ptr<DendrelReader, ReaderDeleter>;

void put(std::string &out, const char *field) {
  out += field ? std::to_string(std::strlen(field)) + ":" + field : std::string("-");
  out += ' ';
}

// What START shows of an element: all but its text and children, with the
// names of its ancestors for the parent chain.
std::string start_fields(const DendrelNode *node) {
  std::string out = std::to_string(node->depth) + " ";
  put(out, node->name);
  put(out, node->namespace_uri);
  for (GList *link = node->attributes; link; link = link->next) {
    auto *attribute = static_cast<const DendrelAttribute *>(link->data);
    put(out, attribute->name);
    put(out, attribute->value);
  }
  gsize line = 0, column = 0;
  if (dendrel_get_position(node, &line, &column))
    out += "at " + std::to_string(line) + ":" + std::to_string(column) + " ";
  out += "in";
  for (const DendrelNode *up = node->parent; up; up = up->parent) out += " " + std::string(up->name);
  return out;
}

// What END shows: the start fields, the text and the children, each child
// by the description it had at its own END (the builder never touches an
// element again once it has ended).
std::string end_fields(const DendrelNode *node, const std::map<const DendrelNode *, std::string> &ended) {
  std::string out = start_fields(node) + " text ";
  put(out, node->text);
  out += "{";
  for (GList *link = node->children; link; link = link->next) {
    auto found = ended.find(static_cast<const DendrelNode *>(link->data));
    out += found == ended.end() ? "?" : std::to_string(std::hash<std::string>{}(found->second));
    out += ",";
  }
  return out + "}";
}

struct Events {
  std::vector<std::string> starts, ends;
};

// Makes the reader use its second thread whatever the input's size, with
// blocks of `block` bytes (the least the pipeline takes is 128), so that
// reports of every kind straddle blocks and the helper waits for room.
DendrelReader *in_two_threads(DendrelReader *reader, std::size_t block = 128) {
  reader->threads.threshold = 0;
  reader->threads.block_size = block;
  return reader;
}

// The events a reader of the whole tree would give: pre-order starts,
// post-order ends.
Events expected_events(const DendrelNode *root) {
  Events events;
  if (!root) return events;
  std::map<const DendrelNode *, std::string> ended;
  struct Frame {
    const DendrelNode *node;
    GList *next;
  };
  std::vector<Frame> path{{root, root->children}};
  events.starts.push_back(start_fields(root));
  while (!path.empty()) {
    Frame &frame = path.back();
    if (!frame.next) {
      std::string fields = end_fields(frame.node, ended);
      events.ends.push_back(fields);
      ended[frame.node] = fields;
      path.pop_back();
      continue;
    }
    auto *child = static_cast<const DendrelNode *>(frame.next->data);
    frame.next = frame.next->next;
    events.starts.push_back(start_fields(child));
    path.push_back({child, child->children});
  }
  return events;
}

struct ReadResult {
  Events events;
  Tree root;
  Error error;
};

// Reads everything, taking nothing but the root at DONE.
ReadResult read_all(DendrelReader *reader) {
  ReadResult result;
  std::map<const DendrelNode *, std::string> ended;
  GError *error = nullptr;
  for (;;) {
    DendrelReaderEvent event = dendrel_reader_next(reader, &error);
    DendrelNode *node = dendrel_reader_node(reader);
    if (event == DENDREL_READER_START) {
      result.events.starts.push_back(start_fields(node));
    } else if (event == DENDREL_READER_END) {
      std::string fields = end_fields(node, ended);
      result.events.ends.push_back(fields);
      ended[node] = fields;
    } else {
      EXPECT_EQ(node, nullptr);
      if (event == DENDREL_READER_DONE) result.root.reset(dendrel_reader_take(reader));
      EXPECT_EQ(event == DENDREL_READER_ERROR, error != nullptr);
      break;
    }
  }
  result.error.reset(error);
  return result;
}

std::string error_text(const GError *error) {
  if (!error) return "no error";
  return std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code) + " " +
         error->message;
}

// Without the positions of the start tags.
std::vector<std::string> without_positions(std::vector<std::string> events) {
  for (std::string &event : events) {
    std::size_t at = event.find(" at ");
    std::size_t in = event.find(" in", at == std::string::npos ? 0 : at + 1);
    if (at != std::string::npos && in != std::string::npos) event.erase(at, in - at);
  }
  return events;
}

// expat's own positions depend on how the input is cut where it counts
// them itself (an element of an internal entity's replacement text; a
// byte-order mark cut from the declaration after it): there the full
// reader gives other positions for the same bytes fed in pieces of the
// reader's size, and only the rest of the events can be held against it.
bool positions_hold(const char *data, std::size_t length, DendrelParseFlags flags,
                    std::size_t chunk) {
  if (!(flags & DENDREL_PARSE_POSITIONS) || length < 2) return true;
  using namespace dendrel::read;
  std::string text = dendrel_fuzz::expat_text(data, length);
  // The reader cuts even a document shorter than its chunk once: its end
  // is known only when the next read finds none.
  std::size_t piece = std::min(chunk, text.size() - 1);
  Tree whole(parse_reporting(text.data(), text.size(), mode_of(flags), nullptr, kMaxPiece,
                             options_of(flags, nullptr)));
  Tree pieces(parse_reporting(text.data(), text.size(), mode_of(flags), nullptr, piece,
                              options_of(flags, nullptr)));
  if (expected_events(whole.get()).starts != expected_events(pieces.get()).starts) return false;
  return true;
}

std::string first_difference(const std::vector<std::string> &got,
                             const std::vector<std::string> &wanted) {
  for (std::size_t i = 0; i < got.size() && i < wanted.size(); ++i)
    if (got[i] != wanted[i])
      return "event " + std::to_string(i) + ": " + got[i] + " instead of " + wanted[i];
  if (got.size() != wanted.size())
    return std::to_string(got.size()) + " events instead of " + std::to_string(wanted.size());
  return "";
}

// The reader's result against the whole tree's: the same events, tree and
// error. A refused document's events are those of a prefix of the tree, so
// only their number is bounded.
void expect_same(const ReadResult &read, DendrelNode *whole, const GError *whole_error,
                 const std::string &label, bool positions = true) {
  EXPECT_EQ(error_text(read.error.get()), error_text(whole_error)) << label;
  if (whole_error) {
    EXPECT_EQ(read.root, nullptr) << label;
    return;
  }
  Events expected = expected_events(whole);
  Events got = read.events;
  if (!positions) {
    for (Events *events : {&expected, &got}) {
      events->starts = without_positions(events->starts);
      events->ends = without_positions(events->ends);
    }
  }
  EXPECT_EQ(first_difference(got.starts, expected.starts), "") << label << " (starts)";
  EXPECT_EQ(first_difference(got.ends, expected.ends), "") << label << " (ends)";
  EXPECT_EQ(difference(read.root.get(), whole), "") << label;
}

const DendrelParseFlags kFlagSets[] = {
    DENDREL_PARSE_DEFAULT,
    DENDREL_PARSE_NO_NS | DENDREL_PARSE_POSITIONS,
    DENDREL_PARSE_TEXT_RUNS | DENDREL_PARSE_POSITIONS,
    DENDREL_PARSE_NO_NS | DENDREL_PARSE_TEXT_RUNS,
};

// One file in every flag set, read from its path and, in tiny chunks, from
// its bytes in memory.
void check_file(const std::string &path, std::size_t tiny_chunk, std::size_t block = 128) {
  gchar *contents = nullptr;
  gsize length = 0;
  ASSERT_TRUE(g_file_get_contents(path.c_str(), &contents, &length, nullptr)) << path;
  for (DendrelParseFlags flags : kFlagSets) {
    std::string label = path + " flags " + std::to_string(flags);
    GError *error = nullptr;
    Tree whole(dendrel_load_file_full(path.c_str(), flags, &error));
    Error whole_error(error);
    Reader from_file(dendrel_reader_new_file(path.c_str(), flags, nullptr));
    ASSERT_NE(from_file, nullptr) << label;
    expect_same(read_all(from_file.get()), whole.get(), whole_error.get(), label,
                positions_hold(contents, length, flags, dendrel::read::kReaderChunk));

    error = nullptr;
    Tree parsed(dendrel_parse_data(contents, static_cast<gssize>(length), flags, &error));
    Error parsed_error(error);
    Reader from_data(dendrel_reader_new_data(contents, static_cast<gssize>(length), flags, nullptr));
    from_data->input.set_chunk(tiny_chunk);
    expect_same(read_all(from_data.get()), parsed.get(), parsed_error.get(),
                label + " chunk " + std::to_string(tiny_chunk),
                positions_hold(contents, length, flags, tiny_chunk));

    // Under the race detector every reader has two threads already, and
    // under valgrind (both DENDREL_QUICK) they are slow.
    if (g_getenv("DENDREL_QUICK")) continue;
    std::size_t chunk = 37 * tiny_chunk;
    Reader threaded(in_two_threads(
        dendrel_reader_new_data(contents, static_cast<gssize>(length), flags, nullptr), block));
    threaded->input.set_chunk(chunk);
    expect_same(read_all(threaded.get()), parsed.get(), parsed_error.get(),
                label + " two threads, chunk " + std::to_string(chunk),
                positions_hold(contents, length, flags, chunk));
  }
  g_free(contents);
}

// The suite and the machine's files in four shards, which ctest runs side
// by side.
constexpr unsigned kShards = 4;
class ReaderShard : public testing::TestWithParam<unsigned> {};

TEST_P(ReaderShard, CorpusEventsTreeAndErrorAsTheWholeRead) {
  if (corpus_dir().empty()) GTEST_SKIP() << kNoCorpus;
  // Under valgrind and the race detector (DENDREL_QUICK) a tenth of it.
  bool quick = g_getenv("DENDREL_QUICK") != nullptr;
  std::size_t chunk = 1, index = 0;
  for (const std::string &path : files_below(corpus_dir(), ".xml")) {
    std::size_t at = index++;
    if (quick && at % 10) continue;
    if (at % kShards == GetParam()) check_file(path, chunk);
    chunk = chunk % 7 + 1;
  }
}

// The system's own XML files, as they come: catalogues, schemas, MIME and
// D-Bus descriptions, some of them megabytes.
TEST_P(ReaderShard, ThisMachinesXmlFiles) {
  std::vector<std::string> files = files_below("/usr/share", ".xml");
  if (files.empty()) GTEST_SKIP() << "no XML files below /usr/share";
  bool quick = g_getenv("DENDREL_QUICK") != nullptr;
  std::size_t index = 0;
  for (const std::string &path : files) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || info.st_size > (2 << 20)) continue;
    // A third of them (a fiftieth under DENDREL_QUICK): their kinds repeat.
    std::size_t at = index++;
    if (at % (quick ? 50 : 3)) continue;
    if (at / (quick ? 50 : 3) % kShards == GetParam()) check_file(path, 4096, 16384);
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, ReaderShard, testing::Range(0u, kShards));

TEST(Reader, SeedsAndLibraryFixture) {
  std::vector<std::string> files = files_below(DENDREL_SOURCE_DIR "/fuzz/seeds");
  files.push_back(DENDREL_SOURCE_DIR "/tests/data/library.xml");
  files.push_back(DENDREL_SOURCE_DIR "/examples/catalog.xml");
  for (std::size_t chunk : {1, 3, 64})
    for (const std::string &path : files) check_file(path, chunk);
}


// Documents whose cuts matter, each in every chunk size from 1 up.
TEST(Reader, EveryCutOfSmallDocuments) {
  const char *const documents[] = {
      "<a>\r\n  x\r\n  <b y='1'>t &amp; u<![CDATA[ <c> ]]>v</b>\r\n tail\r\n</a>\r\n",
      "<r xmlns='urn:a' xmlns:p='urn:p'><p:c p:k='v'/><c>\xc3\xa9\xe2\x82\xac</c></r>",
      "<?xml version='1.0' encoding='ISO-8859-2'?><a v='\xb1'>\xb1\xe6</a>",
      "<?xml version='1.0' encoding='Shift_JIS'?><a>\x93\xfa\x96\x7b\x8c\xea</a>",
      "<!DOCTYPE r [<!ENTITY e 'ent'>]><r>&e;<e/>&#233;<!-- c --><?p?></r>",
      "<a><b>\n</b></a x>",
      "<a><b></a>",
      "<a>\xff</a>",
      "<?xml version='1.0' encoding='Shift_JIS'?><a>\x93\xfa\x96</a>",
      // Line ends inside the encoding pseudo-attribute, which the converter
      // blanks out, still count before a fault further on.
      "<?xml version='1.0' encoding\r\r\r='Shift_JIS'?>\r\n<a>\n ok \x82<</a>",
      "<?xml version='1.0' encoding\r\n=\n'Shift_JIS'?><a>\x93\xfa\x82<</a>",
      "<a/><b/>",
      "  ",
  };
  for (const char *document : documents) {
    for (DendrelParseFlags flags : kFlagSets) {
      GError *error = nullptr;
      Tree whole(dendrel_parse_data(document, -1, flags, &error));
      Error whole_error(error);
      bool quick = g_getenv("DENDREL_QUICK") != nullptr;
      for (std::size_t chunk = 1; chunk <= std::strlen(document) + 1; ++chunk) {
        for (bool threaded : {false, true}) {
          if (threaded && quick && chunk % 4 != 1) continue;
          Reader reader(dendrel_reader_new_data(document, -1, flags, nullptr));
          if (threaded) in_two_threads(reader.get());
          reader->input.set_chunk(chunk);
          expect_same(read_all(reader.get()), whole.get(), whole_error.get(),
                      std::string(document) + " chunk " + std::to_string(chunk) +
                          (threaded ? " two threads" : ""));
        }
      }
    }
  }
}

// UTF-16 in both byte orders, with CR LF line ends around the top element
// and junk after it: no cut falls inside a unit or between CR and LF.
TEST(Reader, EveryCutOfUtf16Documents) {
  const char *utf8 = "<?xml version='1.0'?>\r\n<a>\r\n x\r\n</a>\r\n\r\n<!-- c -->\r\n\xc3\xa9\xc3\xa9";
  for (const char *encoding : {"UTF-16LE", "UTF-16BE"}) {
    gsize written = 0;
    char *converted = g_convert(utf8, -1, encoding, "UTF-8", nullptr, &written, nullptr);
    ASSERT_NE(converted, nullptr);
    std::string document(converted, written);
    g_free(converted);
    for (DendrelParseFlags flags : kFlagSets) {
      GError *error = nullptr;
      Tree whole(dendrel_parse_data(document.data(), static_cast<gssize>(document.size()), flags,
                                    &error));
      Error whole_error(error);
      bool quick = g_getenv("DENDREL_QUICK") != nullptr;
      for (std::size_t chunk = 1; chunk <= document.size(); ++chunk) {
        for (bool threaded : {false, true}) {
          if (threaded && quick && chunk % 4 != 1) continue;
          Reader reader(dendrel_reader_new_data(
              document.data(), static_cast<gssize>(document.size()), flags, nullptr));
          if (threaded) in_two_threads(reader.get());
          reader->input.set_chunk(chunk);
          expect_same(read_all(reader.get()), whole.get(), whole_error.get(),
                      std::string(encoding) + " chunk " + std::to_string(chunk) +
                          (threaded ? " two threads" : ""));
        }
      }
    }
  }
}

// A document of a few hundred kilobytes in a multi-byte encoding: the
// converter meets characters cut by the chunks in earnest, and positions
// are counted past the first chunk.
TEST(Reader, ConvertedDocumentLargerThanAChunk) {
  std::string utf8 = "<?xml version='1.0' encoding='EUC-JP'?>\n<list>\n";
  for (int i = 0; i < 20000; ++i)
    utf8 += "  <item n='" + std::to_string(i) + "'>\xe6\x97\xa5\xe6\x9c\xac \xe8\xaa\x9e</item>\n";
  utf8 += "</list>\n";
  gsize written = 0;
  char *converted = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), "EUC-JP", "UTF-8",
                              nullptr, &written, nullptr);
  ASSERT_NE(converted, nullptr);
  std::string document(converted, written);
  g_free(converted);
  std::string broken = document;
  broken[broken.size() - 300] = '\x8e';  // a half character near the end
  broken[broken.size() - 299] = '<';
  for (const std::string &bytes : {document, broken}) {
    for (DendrelParseFlags flags : kFlagSets) {
      GError *error = nullptr;
      Tree whole(dendrel_parse_data(bytes.data(), static_cast<gssize>(bytes.size()), flags, &error));
      Error whole_error(error);
      Reader reader(dendrel_reader_new_data(bytes.data(), static_cast<gssize>(bytes.size()), flags,
                                            nullptr));
      expect_same(read_all(reader.get()), whole.get(), whole_error.get(), "EUC-JP");
    }
  }
}

// A pipe, written by a thread in small bursts; the writer that stops
// early leaves an error, not a wait.
TEST(Reader, PipeReadToItsEnd) {
  const std::string document = "<a>" + std::string(100000, 'x') + "<b/><c>t</c></a>\n<!-- end -->";
  for (bool early : {false, true}) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string sent = early ? document.substr(0, document.size() / 2) : document;
    std::thread writer([&] {
      for (std::size_t at = 0; at < sent.size(); at += 777) {
        std::size_t count = std::min<std::size_t>(777, sent.size() - at);
        if (write(ends[1], sent.data() + at, count) != static_cast<ssize_t>(count)) break;
      }
      close(ends[1]);
    });
    Reader reader(dendrel_reader_new_fd(ends[0], DENDREL_PARSE_DEFAULT, nullptr));
    ReadResult read = read_all(reader.get());
    writer.join();
    GError *error = nullptr;
    Tree whole(dendrel_parse_data(sent.data(), static_cast<gssize>(sent.size()), DENDREL_PARSE_DEFAULT,
                                  &error));
    Error whole_error(error);
    expect_same(read, whole.get(), whole_error.get(), early ? "early" : "whole");
    EXPECT_EQ(early, read.error != nullptr);
    // The descriptor stays the caller's.
    EXPECT_NE(fcntl(ends[0], F_GETFD), -1);
    close(ends[0]);
  }
}

// A pipe whose writer pauses after a few tags: their events come before it
// writes more, in one thread and in two, with a declaration or without.
TEST(Reader, PipeEventsComeWhileItsWriterWaits) {
  for (const char *first : {"<?xml version='1.0'?>\n<a><b/>", "<a x='1'>t<b/>"})
    for (DendrelParseFlags flags : {DENDREL_PARSE_ONE_THREAD, DENDREL_PARSE_DEFAULT}) {
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      std::atomic<bool> seen{false}, gave_up{false};
      std::thread writer([&] {
        ssize_t written = write(ends[1], first, std::strlen(first));
        (void)written;
        // A generous bound: the events come in microseconds.
        for (int i = 0; i < 2000 && !seen; ++i) g_usleep(5000);
        gave_up = !seen;
        written = write(ends[1], "</a>", 4);
        close(ends[1]);
      });
      Reader reader(dendrel_reader_new_fd(ends[0], flags, nullptr));
      std::vector<std::string> names;
      while (names.size() < 2 && dendrel_reader_next(reader.get(), nullptr) > 0)
        if (DendrelNode *node = dendrel_reader_node(reader.get())) names.push_back(node->name);
      seen = true;
      while (dendrel_reader_next(reader.get(), nullptr) > 0) {
      }
      writer.join();
      close(ends[0]);
      EXPECT_EQ(names, (std::vector<std::string>{"a", "b"})) << first << " flags " << flags;
      EXPECT_FALSE(gave_up) << first << " flags " << flags;
    }
}

// A UTF-16 '>' that a piece cannot end after, then a long run with no
// place to cut: the input once piled up whole (a sparse file of zeros took
// all its bytes and quadratic time); past the hold limit it goes to expat,
// so the start tag is reported while the pipe is still open.
TEST(Reader, InputWithoutPlacesToCutIsNotHeldForEver) {
  std::string head("\xff\xfe<\0r\0>\0", 8);
  std::string run;
  for (int i = 0; i < 4096; ++i) run.append("a\0", 2);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::string sent = head + run;
  ASSERT_EQ(write(ends[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  Reader reader(dendrel_reader_new_fd(ends[0], DENDREL_PARSE_DEFAULT, nullptr));
  reader->input.set_chunk(16);
  alarm(20);  // a reader that waits for the end of the pipe is ended here
  EXPECT_EQ(dendrel_reader_next(reader.get(), nullptr), DENDREL_READER_START);
  alarm(0);
  close(ends[1]);
  EXPECT_EQ(dendrel_reader_next(reader.get(), nullptr), DENDREL_READER_ERROR);
  reader.reset();
  close(ends[0]);
}

TEST(Reader, RefusedFileHasThePathInItsError) {
  TempDir dir("reader");
  std::string path = dir.write("bad.xml", "<a>\n  <b>\n</a>");
  Reader reader(dendrel_reader_new_file(path.c_str(), DENDREL_PARSE_DEFAULT, nullptr));
  ReadResult read = read_all(reader.get());
  EXPECT_EQ(read.events.starts.size(), 2u);  // a and b came before the fault
  ASSERT_NE(read.error, nullptr);
  EXPECT_EQ(read.error->code, DENDREL_ERROR_MALFORMED);
  EXPECT_EQ(std::string(read.error->message), path + ":3:3: mismatched tag");
  // DONE and ERROR are final, without a second report.
  GError *again = nullptr;
  EXPECT_EQ(dendrel_reader_next(reader.get(), &again), DENDREL_READER_ERROR);
  EXPECT_EQ(again, nullptr);
}

TEST(Reader, FilesThatAreNoRegularFilesAreRefusedAsTheLoaderRefusesThem) {
  TempDir dir("reader");
  std::string fifo = dir.path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string &path : {fifo, dir.path("."), dir.path("missing")}) {
    GError *error = nullptr, *expected = nullptr;
    EXPECT_EQ(dendrel_reader_new_file(path.c_str(), DENDREL_PARSE_DEFAULT, &error), nullptr);
    dendrel_load_file_full(path.c_str(), DENDREL_PARSE_DEFAULT, &expected);
    EXPECT_EQ(error_text(error), error_text(expected)) << path;
    g_clear_error(&error);
    g_clear_error(&expected);
  }
}

TEST(Reader, NullAndInvalidArguments) {
  GError *error = nullptr;
  EXPECT_EQ(dendrel_reader_new_file(nullptr, DENDREL_PARSE_DEFAULT, &error), nullptr);
  EXPECT_EQ(error->code, DENDREL_ERROR_INVALID_ARGUMENT);
  g_clear_error(&error);
  EXPECT_EQ(dendrel_reader_new_fd(-1, DENDREL_PARSE_DEFAULT, &error), nullptr);
  EXPECT_EQ(error->code, DENDREL_ERROR_INVALID_ARGUMENT);
  g_clear_error(&error);
  EXPECT_EQ(dendrel_reader_new_data(nullptr, 3, DENDREL_PARSE_DEFAULT, &error), nullptr);
  EXPECT_EQ(error->code, DENDREL_ERROR_INVALID_ARGUMENT);
  g_clear_error(&error);
  EXPECT_EQ(dendrel_reader_next(nullptr, &error), DENDREL_READER_ERROR);
  EXPECT_EQ(error->code, DENDREL_ERROR_INVALID_ARGUMENT);
  g_clear_error(&error);
  EXPECT_EQ(dendrel_reader_node(nullptr), nullptr);
  EXPECT_EQ(dendrel_reader_take(nullptr), nullptr);
  dendrel_reader_skip(nullptr);
  dendrel_reader_free(nullptr);
  // Null data of length 0 is an empty document.
  Reader empty(dendrel_reader_new_data(nullptr, 0, DENDREL_PARSE_DEFAULT, nullptr));
  EXPECT_EQ(dendrel_reader_next(empty.get(), &error), DENDREL_READER_ERROR);
  EXPECT_EQ(error->code, DENDREL_ERROR_NO_ELEMENT);
  g_clear_error(&error);
}

std::string catalogue_for_threads() {
  std::string document = "<catalog>\n";
  for (int i = 0; i < 200; ++i)
    document += "  <book id='" + std::to_string(i) + "'><title>T</title>text</book>\n";
  return document + "</catalog>\n";
}

// Takes at END and skips at START, chosen by a pattern, against the whole
// tree edited the same way: each taken subtree equals the whole tree's
// element, and what is left at the end equals what is left of the tree.
void check_takes_and_skips(const std::string &document, DendrelParseFlags flags, unsigned pattern,
                           std::size_t chunk, bool threaded) {
  SCOPED_TRACE("pattern " + std::to_string(pattern) + " chunk " + std::to_string(chunk) +
               (threaded ? " two threads" : ""));
  Tree whole(dendrel_parse_data(document.data(), static_cast<gssize>(document.size()), flags, nullptr));
  ASSERT_NE(whole, nullptr);
  GList *all = dendrel_get_all_tags(whole.get());
  std::vector<DendrelNode *> order;
  for (GList *link = all; link; link = link->next) order.push_back(static_cast<DendrelNode *>(link->data));
  g_list_free(all);
  std::map<DendrelNode *, std::size_t> size;  // of each subtree, in elements
  for (std::size_t i = order.size(); i-- > 0;) {
    size[order[i]] += 1;
    if (order[i]->parent) size[order[i]->parent] += size[order[i]];
  }
  Reader reader(dendrel_reader_new_data(document.data(), static_cast<gssize>(document.size()), flags,
                                        nullptr));
  if (threaded) in_two_threads(reader.get());
  reader->input.set_chunk(chunk);
  std::vector<std::size_t> open;
  std::size_t next = 0;
  unsigned step = 0;
  GError *error = nullptr;
  for (;;) {
    DendrelReaderEvent event = dendrel_reader_next(reader.get(), &error);
    ASSERT_EQ(error, nullptr) << error->message;
    if (event == DENDREL_READER_DONE) break;
    DendrelNode *node = dendrel_reader_node(reader.get());
    unsigned choice = (pattern >> (2 * (step++ % 8))) & 3;
    if (event == DENDREL_READER_START) {
      ASSERT_LT(next, order.size());
      DendrelNode *expected = order[next];
      ASSERT_EQ(start_fields(node), start_fields(expected));
      if (choice == 1) {
        dendrel_reader_skip(reader.get());
        EXPECT_EQ(dendrel_reader_node(reader.get()), nullptr);
        next += size[expected];
        if (expected == whole.get()) whole.release();
        dendrel_remove_node(expected);
        continue;
      }
      open.push_back(next++);
      continue;
    }
    ASSERT_EQ(event, DENDREL_READER_END);
    ASSERT_FALSE(open.empty());
    DendrelNode *ended = order[open.back()];
    open.pop_back();
    if (choice == 2 || !ended->parent) {
      Tree taken(dendrel_reader_take(reader.get()));
      ASSERT_NE(taken, nullptr);
      EXPECT_EQ(taken->parent, nullptr);
      EXPECT_EQ(taken->depth, 0);
      Tree copy(dendrel_copy_tree(ended));
      EXPECT_EQ(difference(taken.get(), copy.get()), "");
      if (ended == whole.get()) whole.release();
      dendrel_remove_node(ended);
    }
  }
  EXPECT_EQ(next, order.size());
  Tree left(dendrel_reader_take(reader.get()));
  EXPECT_EQ(difference(left.get(), whole.get()), "");
}

TEST(Reader, TakesAndSkipsLeaveWhatTheTreeLeaves) {
  std::string document = "<catalog xmlns:x='urn:x'>\n";
  for (int i = 0; i < 40; ++i)
    document += "  <book id='" + std::to_string(i) + "' x:k='v'>\n    <title>T " + std::to_string(i) +
                "</title>\n    <x:note/>text " + std::to_string(i) + "\n  </book>\n";
  document += "</catalog>\n";
  // Elements of an entity's text, whose events wait built.
  std::string entities = "<!DOCTYPE r [<!ENTITY e '<x>t<y><w/></y>u</x><z/>'>]>\n<r>";
  for (int i = 0; i < 12; ++i) entities += "<i n='" + std::to_string(i) + "'>a &e; b<v/></i>";
  entities += "</r>";
  for (const std::string &bytes : {document, entities})
    for (DendrelParseFlags flags : kFlagSets)
      for (unsigned pattern : {0u, 0x5555u, 0xaaaau, 0x1234u, 0x9e37u, 0xffffu, 0x4444u})
        for (std::size_t chunk : {5, 4096})
          for (bool threaded : {false, true})
            check_takes_and_skips(bytes, flags, pattern, chunk, threaded);
}

TEST(ReaderLeaks, FreedInTheMiddleOfADocument) {
  std::string document = "<a xmlns:p='urn:p'><p:b>text<c/>more";
  for (int i = 0; i < 1000; ++i) document += "<d k='v'>x\ny</d>";
  for (DendrelParseFlags flags : kFlagSets) {
    for (int events = 1; events < 40; events += 7) {
      for (bool threaded : {false, true}) {
        Reader reader(dendrel_reader_new_data(document.data(), static_cast<gssize>(document.size()),
                                              flags, nullptr));
        if (threaded) in_two_threads(reader.get());
        reader->input.set_chunk(64);
        for (int i = 0; i < events; ++i) dendrel_reader_next(reader.get(), nullptr);
        if (events % 2) dendrel_reader_skip(reader.get());
      }
    }
  }
}

// A reader freed while its helper waits on a pipe that stays open, or for
// room in the ring: the helper is ended, not waited for.
TEST(ReaderLeaks, FreedWhileItsHelperWaits) {
  std::string head = "<a>";
  for (int i = 0; i < 2000; ++i) head += "<b k='v'>text</b>\n";
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], head.data(), head.size()), static_cast<ssize_t>(head.size()));
  alarm(20);  // a free that waits for the pipe's end is ended here
  {
    Reader reader(in_two_threads(dendrel_reader_new_fd(ends[0], DENDREL_PARSE_DEFAULT, nullptr)));
    reader->input.set_chunk(64);  // pieces before the pipe's end
    EXPECT_EQ(dendrel_reader_next(reader.get(), nullptr), DENDREL_READER_START);
    EXPECT_EQ(dendrel_reader_next(reader.get(), nullptr), DENDREL_READER_START);
  }
  {
    // All of it is there, the helper waiting for the ring after a few blocks.
    Reader reader(in_two_threads(
        dendrel_reader_new_data(head.data(), static_cast<gssize>(head.size()), DENDREL_PARSE_DEFAULT,
                                nullptr)));
    EXPECT_EQ(dendrel_reader_next(reader.get(), nullptr), DENDREL_READER_START);
  }
  alarm(0);
  close(ends[1]);
  close(ends[0]);
}

// No helper can be made: the reader reads in one thread, with the same
// events.
TEST(Reader, OneThreadWhenNoHelperCanBeMade) {
  std::string document = catalogue_for_threads();
  Tree whole(dendrel_parse_data(document.data(), static_cast<gssize>(document.size()),
                                DENDREL_PARSE_DEFAULT, nullptr));
  Reader reader(in_two_threads(dendrel_reader_new_data(
      document.data(), static_cast<gssize>(document.size()), DENDREL_PARSE_DEFAULT, nullptr)));
  reader->threads.start_thread = [](pthread_t *, const pthread_attr_t *, void *(*)(void *),
                                    void *) { return EAGAIN; };
  expect_same(read_all(reader.get()), whole.get(), nullptr, "no helper");
  EXPECT_EQ(reader->thread, nullptr);
}

}  // namespace

namespace {

struct StrvDeleter {
  void operator()(char **strv) const { g_strfreev(strv); }
};
using Strv = std::unique_ptr<char *, StrvDeleter>;

// What the checked writer gives, or its error.
std::string written(const DendrelNode *node, const char *const *scope = nullptr) {
  GError *error = nullptr;
  gsize length = 0;
  char *text = dendrel_write_string_scoped(node, scope, DENDREL_WRITE_TEXT_RUNS, 2, &length,
                                           &error);
  if (!text) {
    std::string message = "error " + std::string(error->message);
    g_error_free(error);
    return message;
  }
  std::string out(text, length);
  g_free(text);
  return out;
}

// A filtered read against dendrel_select() on the tree read whole: the
// same elements in document order, each START with the element's fields
// and each END with its subtree (a selected element inside another stays
// in it; the outer ones are taken), written in the scope its top had at
// its START as the element is written in the whole tree.
std::string filtered_difference(const std::string &document, DendrelParseFlags flags,
                                const char *path, std::size_t chunk, bool threaded = false) {
  Tree whole(dendrel_parse_data(document.data(), static_cast<gssize>(document.size()), flags, nullptr));
  GError *error = nullptr;
  GList *selected = whole ? dendrel_select(whole.get(), path, &error) : nullptr;
  if (error) {
    std::string message = error->message;
    g_error_free(error);
    return "select: " + message;
  }
  std::vector<DendrelNode *> expected;
  for (GList *link = selected; link; link = link->next)
    expected.push_back(static_cast<DendrelNode *>(link->data));
  g_list_free(selected);
  Reader reader(dendrel_reader_new_data(document.data(), static_cast<gssize>(document.size()), flags,
                                        nullptr));
  if (threaded) in_two_threads(reader.get());
  reader->input.set_chunk(chunk);
  if (!dendrel_reader_set_filter(reader.get(), path, &error)) {
    std::string message = error->message;
    g_error_free(error);
    return "filter: " + message;
  }
  std::size_t starts = 0;
  std::vector<DendrelNode *> open;  // the expected elements, by START
  Strv scope;                       // of the top
  for (;;) {
    DendrelReaderEvent event = dendrel_reader_next(reader.get(), &error);
    if (event == DENDREL_READER_ERROR) {
      std::string message = error->message;
      g_error_free(error);
      return whole ? "error " + message : "";
    }
    if (event == DENDREL_READER_DONE) break;
    DendrelNode *node = dendrel_reader_node(reader.get());
    if (!whole) continue;  // refused: the events before the fault, then the error
    if (event == DENDREL_READER_START) {
      if (starts >= expected.size()) return "more elements than selected: " + start_fields(node);
      DendrelNode *wanted = expected[starts++];
      Tree copy(dendrel_copy_tree(wanted));
      // The fields of START without depth and ancestors, which the element
      // has only in the whole tree.
      std::string got = start_fields(node), want = start_fields(copy.get());
      if (open.empty()) {
        if (node->depth != 0 || node->parent) return "a selected top has a parent";
        scope.reset(dendrel_reader_get_scope(reader.get()));
      }
      if (got.substr(got.find(' ')) .substr(0, got.find(" in") - got.find(' ')) !=
          want.substr(want.find(' ')).substr(0, want.find(" in") - want.find(' ')))
        return "start " + std::to_string(starts) + ": " + got + " instead of " + want;
      open.push_back(wanted);
      continue;
    }
    DendrelNode *wanted = open.back();
    open.pop_back();
    Tree copy(dendrel_copy_tree(wanted));
    Tree got_copy(dendrel_copy_tree(node));
    std::string diff = difference(got_copy.get(), copy.get());
    if (!diff.empty()) return "end of " + start_fields(node) + ": " + diff;
    std::string text = written(node, scope.get()), wanted_text = written(wanted);
    if (text != wanted_text)
      return "written " + start_fields(node) + ":\n" + text + "\ninstead of\n" + wanted_text;
    if (open.empty()) dendrel_free_tree(dendrel_reader_take(reader.get()));
  }
  if (!whole) return "a refused document ends without an error";
  if (starts != expected.size())
    return std::to_string(starts) + " elements instead of " + std::to_string(expected.size());
  return "";
}

// An unfiltered read that takes each element two below the root at its
// END: written in the reader's scope it gives what the whole tree gives
// for it in place.
std::string taken_difference(const std::string &document, DendrelParseFlags flags) {
  Tree whole(dendrel_parse_data(document.data(), static_cast<gssize>(document.size()), flags, nullptr));
  if (!whole) return "";
  GList *all = dendrel_get_all_tags(whole.get());
  std::vector<DendrelNode *> order;
  for (GList *link = all; link; link = link->next) order.push_back(static_cast<DendrelNode *>(link->data));
  g_list_free(all);
  Reader reader(dendrel_reader_new_data(document.data(), static_cast<gssize>(document.size()), flags,
                                        nullptr));
  std::map<const DendrelNode *, std::size_t> index;
  std::size_t starts = 0;
  for (;;) {
    DendrelReaderEvent event = dendrel_reader_next(reader.get(), nullptr);
    if (event <= 0) {
      if (dendrel_reader_get_scope(reader.get())) return "a scope after the last event";
      return event == DENDREL_READER_DONE ? "" : "refused";
    }
    DendrelNode *node = dendrel_reader_node(reader.get());
    if (event == DENDREL_READER_START) {
      index[node] = starts++;
      continue;
    }
    if (node->depth != 2) continue;
    Strv scope(dendrel_reader_get_scope(reader.get()));
    if (scope && (flags & DENDREL_PARSE_NO_NS)) return "a scope in plain mode";
    Tree taken(dendrel_reader_take(reader.get()));
    DendrelNode *wanted = order.at(index.at(taken.get()));
    std::string text = written(taken.get(), scope.get()), wanted_text = written(wanted);
    if (text != wanted_text) return "written:\n" + text + "\ninstead of\n" + wanted_text;
  }
}

std::string catalogue() {
  std::string document = "<catalog xmlns:x='urn:x'>\n";
  for (int i = 0; i < 30; ++i) {
    document += "  <book id='" + std::to_string(i) + "' lang='" + (i % 3 ? "en" : "fr") + "'>";
    document += "<title>T" + std::to_string(i) + "</title><x:note k='" + std::to_string(i % 4) +
                "'>n</x:note>";
    if (i % 5 == 0) document += "<book id='inner" + std::to_string(i) + "'><title>inner</title></book>";
    document += "text</book>\n";
  }
  return document + "</catalog>\n";
}

const char *const kFilterPaths[] = {
    "/catalog/book",        "//book",          "//book[@lang='fr']/title", "//book[@lang!='fr']",
    "//*[2]",               "//title[1]",      "/*",                       "//book//title",
    "//{urn:x}note",        "//book[@id][3]",  "/catalog/book[2]/title",
    "//{}book",             "//*",             "/catalog//book[1]",        "//book[2][@lang='en']",
    "//book[@lang='en'][2]"};

TEST(ReaderFilter, DeliversWhatSelectFindsOnTheWholeTree) {
  std::string document = catalogue();
  for (DendrelParseFlags flags : kFlagSets)
    for (const char *path : kFilterPaths)
      for (std::size_t chunk : {7, 4096})
        for (bool threaded : {false, true})
          EXPECT_EQ(filtered_difference(document, flags, path, chunk, threaded), "")
              << path << " flags " << flags << " chunk " << chunk
              << (threaded ? " two threads" : "");
}

TEST(ReaderFilterCorpus, DeliversWhatSelectFinds) {
  if (corpus_dir().empty()) GTEST_SKIP() << kNoCorpus;
  bool quick = g_getenv("DENDREL_QUICK") != nullptr;
  std::size_t index = 0, read = 0;
  for (const std::string &path : files_below(corpus_dir(), ".xml")) {
    if (quick && index++ % 10) continue;
    bool threaded = read++ % 2 == 0;  // every other file in two threads
    gchar *contents = nullptr;
    gsize length = 0;
    ASSERT_TRUE(g_file_get_contents(path.c_str(), &contents, &length, nullptr));
    std::string document(contents, length);
    g_free(contents);
    for (const char *filter : {"//*[2]", "/*/*[1]", "//*[@id]", "//p//*"})
      EXPECT_EQ(filtered_difference(document, DENDREL_PARSE_TEXT_RUNS, filter, 4096, threaded), "")
          << path << " " << filter;
    for (DendrelParseFlags flags : {DENDREL_PARSE_TEXT_RUNS, DENDREL_PARSE_NO_NS})
      EXPECT_EQ(taken_difference(document, flags), "") << path << " flags " << flags;
  }
}

// The declarations of the elements that a filter does not build, and of
// those built above a taken element, in the order the start tags made
// them: without them a detached element borrows no prefix of the
// document's.
TEST(ReaderScope, DeclarationsAroundAnElementWriteItAsTheWholeTreeDoes) {
  const std::string document =
      "<r xmlns:p='urn:p' xmlns='urn:d'><s xmlns:q='urn:q' xmlns:p='urn:p2'>"
      "<a p:x='1' q:y='2'><p:b/><q:c xmlns:q='urn:q3' q:z='3'/></a></s><t p:w='4'/></r>";
  Tree whole(dendrel_parse_data(document.data(), -1, DENDREL_PARSE_TEXT_RUNS, nullptr));
  const struct {
    const char *name, *filter, *scope;
  } cases[] = {
      {"a", "//a", "p urn:p  urn:d q urn:q p urn:p2 "},
      {"a", nullptr, "p urn:p  urn:d q urn:q p urn:p2 "},
      {"t", "/r/t", "p urn:p  urn:d "},
      {"t", nullptr, "p urn:p  urn:d "},
  };
  for (const auto &c : cases) {
    std::string label = std::string(c.name) + (c.filter ? " filtered" : " taken");
    const DendrelNode *in_place = dendrel_find_tag(whole.get(), c.name);
    Reader reader(dendrel_reader_new_data(document.data(), -1, DENDREL_PARSE_TEXT_RUNS, nullptr));
    if (c.filter) {
      ASSERT_TRUE(dendrel_reader_set_filter(reader.get(), c.filter, nullptr));
    }
    int seen = 0;
    for (;;) {
      DendrelReaderEvent event = dendrel_reader_next(reader.get(), nullptr);
      ASSERT_GE(event, 0) << label;
      if (event == DENDREL_READER_DONE) break;
      DendrelNode *node = dendrel_reader_node(reader.get());
      if (event != DENDREL_READER_END || std::strcmp(node->name, c.name) != 0) continue;
      Strv scope(dendrel_reader_get_scope(reader.get()));
      std::string pairs;
      for (char **at = scope.get(); at && *at; ++at) pairs += std::string(*at) + " ";
      EXPECT_EQ(pairs, c.scope) << label;
      Tree taken(dendrel_reader_take(reader.get()));
      EXPECT_EQ(dendrel_reader_get_scope(reader.get()), nullptr) << label;
      EXPECT_EQ(written(taken.get(), scope.get()), written(in_place)) << label;
      // Without its scope the element is written otherwise.
      EXPECT_NE(written(taken.get()), written(in_place)) << label;
      ++seen;
    }
    EXPECT_EQ(seen, 1) << label;
  }
}

TEST(ReaderFilter, PathsThatAStartTagCannotDecideAreRefused) {
  const char *const refused[] = {"book", "//book[last()]", "//book[title]", "//book/..",
                                 "//book[.='x']", "/catalog/./book", "//book[title='T']",
                                 "//x:note[@k='1']", "count(//book)"};
  for (const char *path : refused) {
    Reader reader(dendrel_reader_new_data("<a/>", -1, DENDREL_PARSE_DEFAULT, nullptr));
    GError *error = nullptr;
    EXPECT_FALSE(dendrel_reader_set_filter(reader.get(), path, &error)) << path;
    ASSERT_NE(error, nullptr) << path;
    EXPECT_EQ(error->code, DENDREL_ERROR_PATH) << path;
    g_error_free(error);
  }
  Reader reader(dendrel_reader_new_data("<a/>", -1, DENDREL_PARSE_DEFAULT, nullptr));
  GError *error = nullptr;
  EXPECT_FALSE(dendrel_reader_set_filter(reader.get(), "//a[", &error));
  EXPECT_EQ(error->code, DENDREL_ERROR_PATH);
  g_clear_error(&error);
  EXPECT_EQ(dendrel_reader_next(reader.get(), nullptr), DENDREL_READER_START);
  EXPECT_FALSE(dendrel_reader_set_filter(reader.get(), "//a", &error));
  EXPECT_EQ(error->code, DENDREL_ERROR_INVALID_ARGUMENT);
  g_clear_error(&error);
}

// Nothing outside the selected elements is built: the text and the
// namespace declarations of the rest are not held.
TEST(ReaderFilterLeaks, SkipsAndUntakenElements) {
  std::string document = catalogue();
  for (unsigned pattern : {0u, 0x5555u, 0x9e37u}) {
    Reader reader(dendrel_reader_new_data(document.data(), static_cast<gssize>(document.size()),
                                          DENDREL_PARSE_DEFAULT, nullptr));
    ASSERT_TRUE(dendrel_reader_set_filter(reader.get(), "//book", nullptr));
    unsigned step = 0;
    for (;;) {
      DendrelReaderEvent event = dendrel_reader_next(reader.get(), nullptr);
      if (event <= 0) break;
      unsigned choice = (pattern >> (2 * (step++ % 8))) & 3;
      if (event == DENDREL_READER_START && choice == 1) dendrel_reader_skip(reader.get());
      if (event == DENDREL_READER_END && choice == 2 && !dendrel_reader_node(reader.get())->parent)
        dendrel_free_tree(dendrel_reader_take(reader.get()));
    }
  }
}

}  // namespace
