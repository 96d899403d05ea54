// Text that expat converts into UTF-8 itself (UTF-16 everywhere, ISO-8859-1
// in the readers that leave it to expat) reaches the builder in parts of
// expat's conversion buffer, 1,024 bytes at most; a part is no piece of the
// document's, so the tree is the one the same document in UTF-8 gives.
// Lengths around the buffer's size, with what can stand at the cut (a
// character of two to four bytes, a line end, a reference, blanks, a CDATA
// boundary, an entity's text), through each reader: one thread and two,
// whole and in pieces, both modes and both text models, the pull reader
// whole and in chunks, and the public functions.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "read/driver.h"
#include "read/reader.h"
#include "support/describe_tree.h"
#include "support/temp_dir.h"

namespace {

using dendrel::read::kMaxPiece;
using dendrel::read::Mode;
using dendrel::read::ParseStatus;
using dendrel::read::ReadOptions;
using dendrel::read::ThreadUse;

std::string times(const std::string &piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

std::string a(std::size_t count) { return std::string(count, 'a'); }
std::string b(std::size_t count) { return std::string(count, 'b'); }

// A document in UTF-8: what comes before the top element, and its content.
struct Document {
  std::string label;
  std::string prolog;
  std::string content;
  bool latin1 = true;  // every character has a place in ISO-8859-1
};

std::vector<Document> documents() {
  std::vector<Document> all;
  auto add = [&](std::string label, std::string content, bool latin1 = true,
                 std::string prolog = "") {
    all.push_back({std::move(label), std::move(prolog), std::move(content), latin1});
  };
  for (std::size_t n : {1020, 1021, 1022, 1023, 1024, 1025, 1026, 2047, 2048, 2049, 3000, 5000})
    add("text of " + std::to_string(n), a(n));
  // A character that does not fit in the buffer's last bytes begins the next
  // part: the least full part holds 1,021 bytes, before a four-byte one.
  struct Wide {
    const char *name;
    const char *utf8;
    bool latin1;
  };
  for (const Wide &wide : {Wide{"e-acute", "\xc3\xa9", true}, Wide{"euro", "\xe2\x82\xac", false},
                           Wide{"clef", "\xf0\x9d\x84\x9e", false}})
    for (std::size_t n = 1017; n <= 1024; ++n)
      add(std::to_string(n) + " then " + wide.name, a(n) + wide.utf8 + b(600), wide.latin1);
  add("wide characters throughout", times("\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e" "a", 700), false);
  for (std::size_t n : {1022, 1023, 1024, 1025}) {
    add(std::to_string(n) + " then CR LF", a(n) + "\r\n" + b(1500));
    add(std::to_string(n) + " then CR", a(n) + "\r" + b(1500));
    add(std::to_string(n) + " then a reference", a(n) + "&amp;" + b(1500));
    add(std::to_string(n) + " then a character reference", a(n) + "&#x20AC;" + b(1500));
  }
  add("blanks across the cut", a(1000) + std::string(60, ' ') + b(600));
  add("tabs at the cut", a(1024) + "\t\t\t" + b(10));
  add("blanks first", std::string(1030, ' ') + b(10));
  add("blanks last", b(10) + std::string(2000, ' '));
  add("blanks on both sides", "  \n " + a(2500) + " \t\n ");
  add("blanks only", std::string(3000, ' '));
  for (std::size_t n : {1022, 1023, 1024, 1025}) {
    add("CDATA of " + std::to_string(n) + " then ]",
        "<![CDATA[" + a(n) + "]" + b(1500) + "]]>");
    add("CDATA of " + std::to_string(n) + " then ]]",
        "<![CDATA[" + a(n) + "]]" + b(1500) + "]]>");
  }
  add("CDATA of 3000", "<![CDATA[" + a(3000) + "]]>");
  add("CDATA then text", "<![CDATA[" + a(1500) + "]]>" + b(1500));
  add("text then CDATA", a(1500) + "<![CDATA[" + b(1500) + "]]>");
  add("text around an element", a(1500) + "<c>" + times("c", 1500) + "</c>" + b(1500));
  add("text around a comment", a(1500) + "<!-- x -->" + b(1500));
  add("text around an instruction", a(1500) + "<?p x?>" + b(1500));
  const std::string entity = "<!DOCTYPE r [<!ENTITY e '" + times("x", 1500) + "'>]>";
  add("entity then text", "&e;" + times("y", 1500), true, entity);
  add("text then entity", times("y", 1500) + "&e;", true, entity);
  add("entity between texts", a(1500) + "&e;" + b(1500), true, entity);
  return all;
}

// The document's bytes: UTF-8 without a declaration (ISO-8859-1's own is
// replaced by one naming UTF-8, which reads the same); UTF-16 with a
// byte-order mark.
enum class Encoding { utf8, utf16le, utf16be, latin1 };

const char *encoding_name(Encoding encoding) {
  switch (encoding) {
    case Encoding::utf8:
      return "UTF-8";
    case Encoding::utf16le:
      return "UTF-16LE";
    case Encoding::utf16be:
      return "UTF-16BE";
    case Encoding::latin1:
      return "ISO-8859-1";
  }
  return "";
}

std::string convert(const std::string &utf8, const char *to) {
  gsize written = 0;
  GError *error = nullptr;
  char *bytes = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), to, "UTF-8", nullptr,
                          &written, &error);
  EXPECT_EQ(error, nullptr) << to << ": " << (error ? error->message : "");
  if (error) g_error_free(error);
  std::string out(bytes ? bytes : "", written);
  g_free(bytes);
  return out;
}

std::string bytes_of(const Document &document, Encoding encoding) {
  std::string text = document.prolog + "<r>" + document.content + "</r>";
  switch (encoding) {
    case Encoding::utf8:
      return text;
    case Encoding::utf16le:
      return "\xff\xfe" + convert(text, "UTF-16LE");
    case Encoding::utf16be:
      return "\xfe\xff" + convert(text, "UTF-16BE");
    case Encoding::latin1:
      return convert("<?xml version='1.0' encoding='ISO-8859-1'?>" + text, "ISO-8859-1");
  }
  return text;
}

std::string describe(DendrelNode *tree) {
  std::string out = dendrel_test::describe_tree(tree);
  dendrel_free_tree(tree);
  return out;
}

// Where two descriptions part, with a little on either side: the texts run
// to thousands of bytes.
std::string first_difference(const std::string &want, const std::string &got) {
  std::size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  std::size_t from = at > 40 ? at - 40 : 0;
  return "at byte " + std::to_string(at) + "\nUTF-8:     ..." + want.substr(from, 80) +
         "\nconverted: ..." + got.substr(from, 80);
}

// One way of reading, as parse_buffer() takes it.
struct Way {
  std::string label;
  ThreadUse threads;
  std::size_t piece;
};

// Under valgrind and ThreadSanitizer (DENDREL_QUICK=1) the pieces of 7
// bytes, which cross no buffer's end, are left out.
std::vector<Way> ways() {
  ThreadUse one;
  one.threshold = ThreadUse::kNever;
  ThreadUse two;
  two.threshold = 0;
  ThreadUse two_small = two;
  two_small.block_size = 1;  // raised to the smallest block: reports are lent
  std::vector<Way> all;
  const bool quick = g_getenv("DENDREL_QUICK") != nullptr;
  for (std::size_t piece : {kMaxPiece, std::size_t{7}, std::size_t{1000}}) {
    if (quick && piece == 7) continue;
    std::string pieces = piece == kMaxPiece ? "whole" : "pieces of " + std::to_string(piece);
    all.push_back({"one thread, " + pieces, one, piece});
    all.push_back({"two threads, " + pieces, two, piece});
    all.push_back({"two threads in small blocks, " + pieces, two_small, piece});
  }
  return all;
}

std::string read_buffer(const std::string &bytes, Mode mode, bool text_runs, const Way &way,
                        ParseStatus *status) {
  ReadOptions options;
  options.text_runs = text_runs;
  options.threads = way.threads;
  return describe(
      dendrel::read::parse_buffer(bytes.data(), bytes.size(), mode, status, way.piece, options));
}

DendrelParseFlags flags_of(Mode mode, bool text_runs) {
  return static_cast<DendrelParseFlags>((mode == Mode::plain ? DENDREL_PARSE_NO_NS : 0) |
                                        (text_runs ? DENDREL_PARSE_TEXT_RUNS : 0));
}

// The tree that the pull reader leaves, read in chunks of `chunk` bytes (0:
// its own).
std::string read_pulled(const std::string &bytes, DendrelParseFlags flags, std::size_t chunk) {
  DendrelReader *reader =
      dendrel_reader_new_data(bytes.data(), static_cast<gssize>(bytes.size()), flags, nullptr);
  if (!reader) return "(no reader)";
  if (chunk) reader->input.set_chunk(chunk);
  DendrelReaderEvent event;
  GError *error = nullptr;
  while ((event = dendrel_reader_next(reader, &error)) > 0) {
  }
  std::string out = event == DENDREL_READER_DONE ? describe(dendrel_reader_take(reader))
                                                 : std::string("error: ") + error->message;
  if (error) g_error_free(error);
  dendrel_reader_free(reader);
  return out;
}

class Converted : public ::testing::TestWithParam<Encoding> {};

TEST_P(Converted, ReadsAsTheSameDocumentInUtf8) {
  const Encoding encoding = GetParam();
  const std::vector<Way> all_ways = ways();
  int differences = 0;
  for (const Document &document : documents()) {
    if (encoding == Encoding::latin1 && !document.latin1) continue;
    const std::string utf8 = bytes_of(document, Encoding::utf8);
    const std::string bytes = bytes_of(document, encoding);
    for (Mode mode : {Mode::namespaces, Mode::plain})
      for (bool text_runs : {false, true}) {
        ParseStatus status;
        const std::string want = read_buffer(utf8, mode, text_runs, all_ways[0], &status);
        ASSERT_EQ(status.error, XML_ERROR_NONE) << document.label;
        const std::string context = document.label + (mode == Mode::plain ? ", plain" : "") +
                                    (text_runs ? ", text runs" : "") + ", ";
        auto check = [&](const std::string &way, const std::string &got) {
          if (got == want) return;
          if (++differences <= 10)
            ADD_FAILURE() << context << way << " " << first_difference(want, got);
        };
        for (const Way &way : all_ways) check(way.label, read_buffer(bytes, mode, text_runs, way, nullptr));
        // ISO-8859-1 the pull reader converts itself, as the full readers do.
        if (encoding == Encoding::latin1) continue;
        for (std::size_t chunk : {std::size_t{0}, std::size_t{7}, std::size_t{1000}})
          if (!(chunk == 7 && g_getenv("DENDREL_QUICK")))
            check("pull reader, chunks of " + std::to_string(chunk),
                read_pulled(bytes, flags_of(mode, text_runs), chunk));
      }
  }
  EXPECT_EQ(differences, 0);
}

INSTANTIATE_TEST_SUITE_P(Encodings, Converted,
                         ::testing::Values(Encoding::utf16le, Encoding::utf16be, Encoding::latin1),
                         [](const auto &info) {
                           std::string name = encoding_name(info.param);
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

// What the pieces are, in every encoding: those of the document (line ends,
// references, an entity's text, CDATA boundaries, markup), never the
// buffer's.
TEST(Converted, PiecesAreTheDocumentsOwn) {
  const std::string entity = "<!DOCTYPE r [<!ENTITY e '" + times("x", 1500) + "'>]>";
  struct Case {
    std::string prolog, content, text;
  };
  const Case cases[] = {
      {"", a(3000), a(3000)},
      {"", a(1024) + "\r\n" + b(1500), a(1024) + "\n" + b(1500)},
      {"", a(1024) + "&amp;" + b(1500), a(1024) + "\n&\n" + b(1500)},
      {"", "  " + a(1023) + "   " + b(1500) + "  ", a(1023) + "   " + b(1500)},
      {"", a(1500) + "<!-- x -->" + b(1500), a(1500) + "\n" + b(1500)},
      {"", "<![CDATA[" + a(1500) + "]" + b(1500) + "]]>", a(1500) + "\n]" + b(1500)},
      {"", "<![CDATA[" + a(1500) + "]]>" + b(1500), a(1500) + "\n" + b(1500)},
      {entity, "&e;" + b(1500), times("x", 1500) + "\n" + b(1500)},
      {entity, a(1500) + "&e;", a(1500) + "\n" + times("x", 1500)},
  };
  for (const Case &c : cases)
    for (Encoding encoding :
         {Encoding::utf8, Encoding::utf16le, Encoding::utf16be, Encoding::latin1}) {
      const std::string bytes = bytes_of(Document{"", c.prolog, c.content}, encoding);
      DendrelNode *tree = dendrel::read::parse_buffer(bytes.data(), bytes.size(),
                                                      Mode::namespaces, nullptr);
      ASSERT_NE(tree, nullptr);
      std::string text = tree->text ? tree->text : "";
      dendrel_free_tree(tree);
      EXPECT_TRUE(text == c.text) << encoding_name(encoding) << " "
                                  << first_difference(c.text, text);
    }
}

// The report's own example through the public functions, with a document
// large enough for two threads as well: one text of 3,000 bytes, no line feed
// at the buffer's every 1,024.
TEST(Converted, PublicReadersKeepALongTextWhole) {
  TempDir dir("conversion");
  for (const std::string &tail : {std::string(), times("<x/>", 20000)}) {
    const Document document{"", "", a(3000) + tail};
    const std::string utf16 = bytes_of(document, Encoding::utf16le);
    const std::string latin1 = bytes_of(document, Encoding::latin1);
    const std::string file = dir.write("utf16.xml", utf16);
    for (DendrelParseFlags flags : {DENDREL_PARSE_DEFAULT, DENDREL_PARSE_NO_NS,
                                    DENDREL_PARSE_ONE_THREAD}) {
      std::vector<std::pair<std::string, DendrelNode *>> trees;
      DendrelLosses losses;
      trees.emplace_back("parse_data", dendrel_parse_data(utf16.data(),
                                                          static_cast<gssize>(utf16.size()),
                                                          flags, nullptr));
      trees.emplace_back("load_file_full", dendrel_load_file_full(file.c_str(), flags, nullptr));
      trees.emplace_back("load_file_counted",
                         dendrel_load_file_counted(file.c_str(), flags, &losses, nullptr));
      if (flags == DENDREL_PARSE_DEFAULT) {
        trees.emplace_back("parse_string", dendrel_parse_string(latin1.c_str()));
        trees.emplace_back("parse_string_no_ns", dendrel_parse_string_no_ns(latin1.c_str()));
      }
      for (auto &[label, tree] : trees) {
        ASSERT_NE(tree, nullptr) << label;
        EXPECT_EQ(tree->text ? std::string(tree->text) : "", a(3000))
            << label << " with flags " << flags << ", " << tail.size() << " bytes more";
        dendrel_free_tree(tree);
      }
    }
  }
}

// A document cut short keeps the tree read up to the cut in the plain
// readers: its last text is joined across the buffer's parts, but the ']'
// or "]]" that expat reports on its own at the very end stays a piece of
// its own, as in UTF-8.
TEST(Converted, UnfinishedDocumentKeepsItsLastPieces) {
  struct Case {
    std::string end, text;
  };
  for (const Case &c : {Case{"", a(3000)}, Case{"]", a(3000) + "\n]"},
                        Case{"]]", a(3000) + "\n]]"}, Case{"\r", a(3000)}})
    for (Encoding encoding : {Encoding::utf8, Encoding::utf16le, Encoding::latin1}) {
      std::string utf8 = "<r>" + a(3000) + c.end;
      std::string bytes = encoding == Encoding::utf8      ? utf8
                          : encoding == Encoding::latin1 ? convert(
                                "<?xml version='1.0' encoding='ISO-8859-1'?>" + utf8, "ISO-8859-1")
                                                          : "\xff\xfe" + convert(utf8, "UTF-16LE");
      ParseStatus status;
      DendrelNode *tree =
          dendrel::read::parse_buffer(bytes.data(), bytes.size(), Mode::namespaces, &status);
      EXPECT_NE(status.error, XML_ERROR_NONE);
      ASSERT_NE(tree, nullptr);
      std::string text = tree->text ? tree->text : "";
      dendrel_free_tree(tree);
      EXPECT_TRUE(text == c.text) << encoding_name(encoding) << " ending in '" << c.end << "' "
                                  << first_difference(c.text, text);
    }
}

}  // namespace
