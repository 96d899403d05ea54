// The scans of a faithful document's source that the tree, the checked
// writer and the faithful writer share: the ends of tags, elements and the
// DOCTYPE, where quotes, comments, instructions and CDATA sections hold the
// bytes that end them elsewhere. This program links the library's internal
// build.
#include <gtest/gtest.h>

#include <string>

#include "dendrel.h"
#include "support/owners.h"
#include "tree/faithful_scan.h"

namespace {

namespace scan = dendrel::tree::scan;

TEST(SourceScan, TheEndsOfTagsAndElements) {
  struct Case {
    const char *source;  // the construct, then what follows it
    gsize tag_end, element_end;
  };
  const Case cases[] = {
      {"<a/>tail", 4, 4},
      {"<a x='>' y=\"/>\"/>tail", 17, 17},
      {"<a x=\"'\">x</a>tail", 9, 14},
      {"<a><!-- <a> --><?p <a>?><![CDATA[</a><a>]]></a>tail", 3, 47},
      {"<a><a x='</a>'><a/></a ></a>tail", 3, 28},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(scan::start_tag_end(c.source, 0), c.tag_end);
    EXPECT_EQ(scan::element_end(c.source, 0), c.element_end);
    EXPECT_EQ(scan::markup_end(c.source, 0, scan::Markup::start_tag), c.tag_end);
  }
}

// Each DOCTYPE is followed by a root: dendrel_get_doctype() gives it whole,
// the faithful writer writes the document as it was, and the checked
// writer, which carries the DOCTYPE with a faithful root, writes what reads
// back.
TEST(SourceScan, TheEndOfTheDoctype) {
  const char *const doctypes[] = {
      "<!DOCTYPE r>",
      "<!DOCTYPE r SYSTEM \"a>b]\">",
      "<!DOCTYPE r PUBLIC '-//x' 'y]>' [<!ELEMENT r ANY>]>",
      "<!DOCTYPE r [<!ENTITY e \"]>\"><!ENTITY f ']]>'>]>",
      "<!DOCTYPE r [<!-- ]> ' --><?p ]> \"?>]>",
      "<!DOCTYPE r [\n  <!ATTLIST r a CDATA ']'>\n] >",
  };
  for (const char *doctype : doctypes) {
    SCOPED_TRACE(doctype);
    const std::string document = std::string(doctype) + "\n<r>x</r>\n";
    gsize at = document.find("<!DOCTYPE");
    EXPECT_EQ(scan::doctype_end(document.c_str(), at), std::string(doctype).size());
    Tree tree(dendrel_parse_data(document.data(), static_cast<gssize>(document.size()),
                                 DENDREL_PARSE_FAITHFUL, nullptr));
    ASSERT_TRUE(tree.get());
    char *got = dendrel_get_doctype(tree.get());
    EXPECT_STREQ(got, doctype);
    g_free(got);
    gsize length = 0;
    char *faithful = dendrel_write_string(tree.get(), DENDREL_WRITE_FAITHFUL, 2, &length, nullptr);
    ASSERT_TRUE(faithful);
    EXPECT_EQ(std::string(faithful, length), document);
    g_free(faithful);
    char *checked = dendrel_write_string(tree.get(), DENDREL_WRITE_DEFAULT, 2, &length, nullptr);
    ASSERT_TRUE(checked);
    EXPECT_EQ(std::string(checked, length).rfind(doctype, 0), 0u) << checked;
    Tree again(dendrel_parse_data(checked, static_cast<gssize>(length), DENDREL_PARSE_FAITHFUL,
                                  nullptr));
    g_free(checked);
    ASSERT_TRUE(again.get());
    EXPECT_STREQ(again->text, "x");
  }
}

TEST(SourceScan, LineEndsAsAParserReportsThem) {
  const std::string source = "a\r\nb\rc\n\r\r\nd\r";
  GString *out = g_string_new(nullptr);
  scan::append_normalized(out, source.data(), source.data() + source.size());
  EXPECT_STREQ(out->str, "a\nb\nc\n\n\nd\n");
  g_string_free(out, TRUE);
}

}  // namespace
