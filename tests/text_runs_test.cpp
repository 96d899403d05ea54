// DENDREL_PARSE_TEXT_RUNS against expat's own cut pieces, and the counts of
// what a tree drops.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dendrel.h"
#include "support/tree_compare.h"

namespace {

using dendrel_test::difference;
using dendrel_test::parse;
using dendrel_test::Tree;
using dendrel_test::operator|;

TEST(TextRuns, WholeRunsAgainstCutPieces) {
  struct Case {
    const char *document;
    const char *pieces;  // the default model
    const char *runs;    // DENDREL_PARSE_TEXT_RUNS
  } cases[] = {
      {"<a>Nails &amp; screws</a>", "Nails\n&\nscrews", "Nails & screws"},
      {"<a>A&#x20;B</a>", "A\nB", "A B"},
      {"<a>x<![CDATA[ <y> ]]>z</a>", "x\n<y>\nz", "x <y> z"},
      {"<a>one<!-- c -->two<?p i?>three</a>", "one\ntwo\nthree", "onetwothree"},
      {"<a>\n  line one\n    line two\n</a>", "line one\nline two", "line one\n    line two"},
      {"<s>['&lt;Super&gt;Home']</s>", "['\n<\nSuper\n>\nHome']", "['<Super>Home']"},
      {"<!DOCTYPE a [<!ENTITY e 'in &#38;amp; out'>]><a>[&e;]</a>", "[\nin\n&\nout\n]",
       "[in & out]"},
      // Tags end runs: each run is trimmed and joined to the element's others.
      {"<a> first <b/> second <c>x</c> third </a>", "first\nsecond\nthird",
       "first\nsecond\nthird"},
      {"<a>  <b/>  </a>", nullptr, nullptr},
      {"<a>x&#13;&#10;y&#9;</a>", "x\ny", "x\r\ny"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.document);
    for (DendrelParseFlags mode : {DENDREL_PARSE_DEFAULT, DENDREL_PARSE_NO_NS}) {
      Tree pieces(parse(c.document, mode));
      Tree runs(parse(c.document, mode | DENDREL_PARSE_TEXT_RUNS));
      ASSERT_TRUE(pieces && runs);
      EXPECT_STREQ(pieces->text, c.pieces);
      EXPECT_STREQ(runs->text, c.runs);
      // The string parsers keep the cut pieces.
      Tree specified(mode ? dendrel_parse_string_no_ns(c.document)
                          : dendrel_parse_string(c.document));
      EXPECT_EQ(difference(pieces.get(), specified.get()), "");
    }
  }
}

// A file, read straight into expat's buffer, gives the runs of the same
// bytes in memory.
TEST(TextRuns, FileGivesTheTreeOfTheBuffer) {
  std::string document = "<doc>";
  for (int i = 0; i < 20000; ++i)
    document += "<p n='" + std::to_string(i) + "'>Fish &amp; chips, line " + std::to_string(i) +
                "\n   and more <![CDATA[<cdata>]]> text</p>";
  document += "</doc>";
  std::string path = std::string(g_get_tmp_dir()) + "/dendrel-runs-XXXXXX";
  int fd = g_mkstemp(&path[0]);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, document.data(), document.size()), static_cast<ssize_t>(document.size()));
  close(fd);
  Tree from_buffer(parse(document, DENDREL_PARSE_TEXT_RUNS));
  Tree from_file(dendrel_load_file_full(path.c_str(), DENDREL_PARSE_TEXT_RUNS, nullptr));
  ASSERT_TRUE(from_buffer && from_file);
  EXPECT_EQ(difference(from_buffer.get(), from_file.get()), "");
  auto *first = static_cast<DendrelNode *>(from_buffer->children->data);
  EXPECT_STREQ(first->text, "Fish & chips, line 0\n   and more <cdata> text");
  g_unlink(path.c_str());
}

TEST(Losses, CountsWhatTheTreeDrops) {
  struct Case {
    const char *document;
    DendrelLosses expected;
  } cases[] = {
      {"<a><b x='1'>t</b></a>", {0, 0, 0, 0, 0}},
      {"<?xml version='1.0'?><a><![CDATA[x]]></a>", {0, 0, 0, 0, 0}},
      {"<!--1--><!DOCTYPE a [<!--2--><?p?>]><a><!--3--><?q x?></a><!--4-->", {4, 2, 1, 0, 0}},
      {"<a><b/>tail<c/>more</a>", {0, 0, 0, 1, 0}},
      {"<a>head<b>x<i/>y</b> <c/>\n</a>", {0, 0, 0, 1, 0}},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM 'e.xml'>]><a>&e;&e;</a>", {0, 0, 1, 0, 2}},
      {"<!DOCTYPE a SYSTEM 'a.dtd'><a>&undeclared;</a>", {0, 0, 1, 0, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.document);
    for (int flags : {0, 1, 2, 3}) {
      auto reading = static_cast<DendrelParseFlags>(flags);
      DendrelLosses losses;
      std::memset(&losses, 0xff, sizeof losses);
      Tree counted(dendrel_parse_data_counted(c.document, -1, reading, &losses, nullptr));
      ASSERT_TRUE(counted);
      EXPECT_EQ(losses.comments, c.expected.comments);
      EXPECT_EQ(losses.processing_instructions, c.expected.processing_instructions);
      EXPECT_EQ(losses.doctypes, c.expected.doctypes);
      EXPECT_EQ(losses.misplaced_text, c.expected.misplaced_text);
      EXPECT_EQ(losses.unexpanded_entities, c.expected.unexpanded_entities);
      // Counting changes nothing in the tree.
      Tree plain(parse(c.document, reading));
      EXPECT_EQ(difference(counted.get(), plain.get()), "");
    }
  }
  DendrelLosses losses;
  GError *error = nullptr;
  EXPECT_EQ(dendrel_parse_data_counted("<a><!--x--><b></a>", -1, DENDREL_PARSE_DEFAULT, &losses,
                                       &error),
            nullptr);
  EXPECT_TRUE(g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_MALFORMED));
  g_clear_error(&error);
  Tree tree(dendrel_parse_data_counted("<a/>", -1, DENDREL_PARSE_DEFAULT, nullptr, nullptr));
  EXPECT_TRUE(tree);
  EXPECT_EQ(dendrel_load_file_counted(nullptr, DENDREL_PARSE_DEFAULT, &losses, &error), nullptr);
  EXPECT_TRUE(g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT));
  g_clear_error(&error);
}

}  // namespace
