// Where each element stands in its source: trees read with
// DENDREL_PARSE_POSITIONS against a direct expat parse of the same bytes,
// in both modes, over encodings, line ends and the W3C suite.
#include <expat.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../fuzz/path_harness.h"
#include "dendrel.h"
#include "support/corpus.h"
#include "support/file_contents.h"
#include "support/owners.h"

namespace {

using Positions = std::vector<std::pair<gsize, gsize>>;

// Start tags in the order expat reports them, as (line, column + 1).
using dendrel_fuzz::expat_positions;

// The positions of a tree's nodes in pre-order; a node without one fails.
Positions tree_positions(DendrelNode *top) {
  Positions out;
  for (DendrelNode *node : dendrel_fuzz::pre_order(top)) {
    gsize line = 99, column = 99;
    EXPECT_TRUE(dendrel_get_position(node, &line, &column));
    out.emplace_back(line, column);
  }
  return out;
}

DendrelNode *read(const std::string &bytes, DendrelParseFlags flags) {
  return dendrel_parse_data(bytes.data(), static_cast<gssize>(bytes.size()), flags, nullptr);
}

std::string xml_of(DendrelNode *node) {
  char *text = dendrel_get_xml(node);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

std::string utf16(const std::string &ascii_or_utf8, bool little_endian) {
  gsize written = 0;
  char *converted = g_convert(ascii_or_utf8.data(), static_cast<gssize>(ascii_or_utf8.size()),
                              little_endian ? "UTF-16LE" : "UTF-16BE", "UTF-8", nullptr, &written,
                              nullptr);
  std::string out = little_endian ? std::string("\xff\xfe", 2) : std::string("\xfe\xff", 2);
  out.append(converted, written);
  g_free(converted);
  return out;
}

void expect_same_as_expat(const std::string &bytes) {
  for (bool namespaces : {true, false}) {
    SCOPED_TRACE(namespaces ? "namespace mode" : "plain mode");
    int mode = namespaces ? DENDREL_PARSE_DEFAULT : DENDREL_PARSE_NO_NS;
    Tree tree(read(bytes, static_cast<DendrelParseFlags>(mode | DENDREL_PARSE_POSITIONS)));
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree_positions(tree.get()), expat_positions(bytes, namespaces));
    // The flag changes nothing else.
    Tree plain(read(bytes, static_cast<DendrelParseFlags>(mode)));
    EXPECT_EQ(xml_of(tree.get()), xml_of(plain.get()));
  }
}

TEST(Position, MatchesExpatAcrossEncodingsAndLineEnds) {
  const std::string body =
      "<r>\n"
      "  <a x='1'/><b>\xc3\xa9t\xc3\xa9</b>  <c/>\n"
      "\t<d\n    y='2'\n  />\n"
      "  <e>\xe6\x97\xa5\xe6\x9c\xac</e><f>\xf0\x9f\x98\x80</f><g/>\n"
      "  <\xc3\xa9l\xc3\xa9ment/><h a='\xf0\x9f\x98\x80'/><i/>\n"
      "</r>";
  const struct {
    const char *label;
    std::string bytes;
  } cases[] = {
      {"UTF-8", body},
      {"declaration and comment first", "<?xml version='1.0'?>\n<!-- x -->\n" + body},
      {"CRLF", [&] {
         std::string out;
         for (char c : body) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return out;
       }()},
      {"CR alone", [&] {
         std::string out = body;
         for (char &c : out) c = c == '\n' ? '\r' : c;
         return out;
       }()},
      {"UTF-16LE", utf16(body, true)},
      {"UTF-16BE", utf16("<?xml version='1.0' encoding='UTF-16'?>\r\n" + body, false)},
      {"ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?>\n<r>\xe9\xe9\xe9<a/>\n\xe9<b/></r>"},
      // Bytes that would continue a UTF-8 character are characters of their
      // own in ISO-8859-1, also behind a UTF-8 mark that the declaration
      // overrides.
      {"ISO-8859-1, A0 to BF", "<?xml version='1.0' encoding='iso-8859-1'?><r>\xa9\xb0\xbf<a/>\xa0<b/></r>"},
      {"UTF-8 mark, ISO-8859-1 declared",
       "\xef\xbb\xbf<?xml version = \"1.0\"\n encoding = \"ISO-8859-1\" ?><r>\xa9\xb0<a/></r>"},
      {"UTF-8 mark", "\xef\xbb\xbf<r>\n \xc3\xa9<a/></r>"},
      {"declared UTF-8 and US-ASCII", "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\n" + body},
      {"US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\r\n<r>\r\n<a/>\r<b/></r>"},
      {"a processing instruction first", "<?xml-stylesheet href='s'?>\n<r>\xc3\xa9<a/></r>"},
      {"long lines", "<r>" + std::string(1000, 'x') + "<a/>" + std::string(333, 'y') +
                         "\xe6\x97\xa5\xf0\x9f\x98\x80<b/>\r\n\r\n\n\r" + std::string(17, ' ') + "<c/></r>"},
      {"namespaces", "<r xmlns='urn:a' xmlns:p='urn:p'>\n  <p:a p:x='1'/><b xmlns=''/>\n</r>"},
      {"entities", "<!DOCTYPE r [<!ENTITY e '<x/><y/>'>]>\n<r>&e;<a/>&e;</r>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    expect_same_as_expat(c.bytes);
  }
  // What the numbers mean, on one case spelled out: lines from 1, columns
  // in characters from 1, the start tag's '<'.
  Tree tree(read("<r>\n  <a/>\xc3\xa9\xc3\xa9<b/></r>", DENDREL_PARSE_POSITIONS));
  Positions expected{{1, 1}, {2, 3}, {2, 9}};
  EXPECT_EQ(tree_positions(tree.get()), expected);
}

TEST(Position, LoadedFilesAndTheirPieces) {
  // A file is read straight into expat's buffer, not through a copy in
  // memory: the positions are the same.
  std::string document = "<r>\n";
  for (int i = 0; i < 20000; ++i) document += "  <item n='" + std::to_string(i) + "'>\xc3\xa9</item>\r\n";
  document += "</r>\n";
  char *made = nullptr;
  int fd = g_file_open_tmp("dendrel-positions-XXXXXX", &made, nullptr);
  ASSERT_GE(fd, 0);
  std::string file = made;
  g_free(made);
  ASSERT_EQ(write(fd, document.data(), document.size()), static_cast<ssize_t>(document.size()));
  close(fd);
  for (int mode : {DENDREL_PARSE_DEFAULT, DENDREL_PARSE_NO_NS}) {
    Tree tree(dendrel_load_file_full(
        file.c_str(), static_cast<DendrelParseFlags>(mode | DENDREL_PARSE_POSITIONS), nullptr));
    ASSERT_TRUE(tree);
    Positions positions = tree_positions(tree.get());
    EXPECT_EQ(positions, expat_positions(document, mode == DENDREL_PARSE_DEFAULT));
    EXPECT_EQ(positions.back(), std::make_pair(gsize{20001}, gsize{3}));
  }
  g_remove(file.c_str());
}

TEST(Position, NodesWithoutAPosition) {
  gsize line = 7, column = 7;
  EXPECT_FALSE(dendrel_get_position(nullptr, &line, &column));
  EXPECT_EQ(line, 0u);
  EXPECT_EQ(column, 0u);
  EXPECT_FALSE(dendrel_get_position(nullptr, nullptr, nullptr));
  Tree created(dendrel_create_node());
  line = column = 7;
  EXPECT_FALSE(dendrel_get_position(created.get(), &line, &column));
  EXPECT_EQ(line + column, 0u);
  // Read without the flag, through every reader.
  const char xml[] = "<r><a/></r>";
  Tree trees[] = {Tree(dendrel_parse_string(xml)), Tree(dendrel_parse_string_no_ns(xml)),
                  Tree(dendrel_parse_data(xml, -1, DENDREL_PARSE_DEFAULT, nullptr)),
                  Tree(dendrel_parse_data(xml, -1, DENDREL_PARSE_NO_NS, nullptr))};
  for (const Tree &tree : trees)
    for (DendrelNode *node : dendrel_fuzz::pre_order(tree.get())) {
      line = column = 7;
      EXPECT_FALSE(dendrel_get_position(node, &line, &column));
      EXPECT_EQ(line + column, 0u);
    }
  // With it, either pointer may be null; a node added later has none, and
  // a node moved keeps the one it was read with.
  Tree tree(dendrel_parse_data("<r>\n <a/></r>", -1, DENDREL_PARSE_POSITIONS, nullptr));
  DendrelNode *a = static_cast<DendrelNode *>(tree->children->data);
  EXPECT_TRUE(dendrel_get_position(a, nullptr, &column));
  EXPECT_EQ(column, 2u);
  EXPECT_TRUE(dendrel_get_position(a, &line, nullptr));
  EXPECT_EQ(line, 2u);
  DendrelNode *added = dendrel_create_node();
  dendrel_add_child(tree.get(), added);
  EXPECT_FALSE(dendrel_get_position(added, &line, &column));
  dendrel_unlink_node(a);
  Tree moved(a);
  EXPECT_TRUE(dendrel_get_position(a, &line, &column));
  EXPECT_EQ(line, 2u);
}

// A document in an encoding that only iconv reads (Shift_JIS, EUC-JP ...)
// has no direct expat parse to compare with.
bool expat_reads_encoding(const std::string &bytes) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), 1);
  bool known = XML_GetErrorCode(parser) != XML_ERROR_UNKNOWN_ENCODING;
  XML_ParserFree(parser);
  return known;
}

TEST(Position, CorpusMatchesExpat) {
  if (corpus_dir().empty()) GTEST_SKIP() << kNoCorpus;
  std::vector<std::string> files = files_below(corpus_dir(), ".xml");
  std::size_t compared = 0;
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    std::string bytes;
    ASSERT_TRUE(read_file(file, &bytes));
    if (!expat_reads_encoding(bytes)) continue;
    for (bool namespaces : {true, false}) {
      int mode = namespaces ? DENDREL_PARSE_DEFAULT : DENDREL_PARSE_NO_NS;
      Tree tree(read(bytes, static_cast<DendrelParseFlags>(mode | DENDREL_PARSE_POSITIONS)));
      if (!tree) continue;  // rejected: nothing kept to compare
      EXPECT_EQ(tree_positions(tree.get()), expat_positions(bytes, namespaces));
      ++compared;
    }
  }
  EXPECT_GT(compared, 1000u);
}

}  // namespace
