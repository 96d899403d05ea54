// DENDREL_PARSE_TEXT_RUNS against expat's own cut pieces.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>

#include "dendrel.h"
#include "support/tree_compare.h"

namespace {

using dendrel_test::difference;
using dendrel_test::parse;
using dendrel_test::Tree;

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

}  // namespace
