// The reading half of the full variants, in memory: dendrel_parse_data()
// reports a rejected document through a GError with expat's place and
// reason, and otherwise builds the very trees of the string parsers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "dendrel.h"
#include "support/full_read.h"
#include "support/log_capture.h"

namespace {

// Ten levels of ten references each: far past expat's amplification guard.
std::string billion_laughs() {
  // With e0 three characters long and each level ten times the one below, e10 would expand to 3 *
  // 10^10 characters, from a document of about 600 bytes.
  std::string document = "<!DOCTYPE r [\n<!ENTITY e0 \"lol\">\n";
  for (int level = 1; level <= 10; ++level) {
    document += "<!ENTITY e" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) document += "&e" + std::to_string(level - 1) + ";";
    document += "\">\n";
  }
  // The reference in the root's content is what sets off the expansion; the nested declarations on
  // their own are stored without being expanded.
  return document + "]>\n<r>&e10;</r>";
}

// One row of the rejection table. The document is a std::string rather than a C string so that a
// row can hold a zero byte and still carry its full length.
struct RejectedCase {
  // Doubles as the test name once punctuation is replaced, so two labels that differ only in
  // punctuation would clash.
  const char *label;
  std::string document;
  DendrelParseFlags flags;
  DendrelError code;
  const char *description;  // expat's own
};

// The error code cannot be read off expat's text alone, and the rows pin that down. "not
// well-formed (invalid token)" is MALFORMED for the byte 0x01 but ENCODING for 0xff, which UTF-8
// does not allow; "no element found" is MALFORMED once a root was opened, as in "<a><b>text", and
// NO_ELEMENT when there was none.
std::vector<RejectedCase> rejected_cases() {
  // Rows about prefixes need this mode: without namespace processing a colon is just part of the
  // name, and "<p:a/>" is accepted.
  const auto ns = DENDREL_PARSE_DEFAULT;
  const auto plain = DENDREL_PARSE_NO_NS;
  return {
      {"mismatched tag", "<a>\n  <b>\n  </c>\n</a>", ns, DENDREL_ERROR_MALFORMED, "mismatched tag"},
      {"mismatch after CRLF and wide chars", "<a>\r\n\xc3\xa9\xc3\xa9<b></c></a>", plain,
       DENDREL_ERROR_MALFORMED, "mismatched tag"},
      {"unclosed root", "<a><b>text", ns, DENDREL_ERROR_MALFORMED, "no element found"},
      {"unclosed token", "<a><b", plain, DENDREL_ERROR_MALFORMED, "unclosed token"},
      {"second root", "<a/>\n<b/>", ns, DENDREL_ERROR_MALFORMED, "junk after document element"},
      {"text after root", "<a/>tail", plain, DENDREL_ERROR_MALFORMED,
       "junk after document element"},
      {"text before root", "hello", ns, DENDREL_ERROR_MALFORMED, "syntax error"},
      {"duplicate attribute", "<a x='1' x='2'/>", plain, DENDREL_ERROR_MALFORMED,
       "duplicate attribute"},
      {"undefined entity", "<a>\n&nope;</a>", ns, DENDREL_ERROR_MALFORMED, "undefined entity"},
      {"character zero", "<a>&#0;</a>", ns, DENDREL_ERROR_MALFORMED,
       "reference to invalid character number"},
      {"stray less-than", "<a><</a>", ns, DENDREL_ERROR_MALFORMED,
       "not well-formed (invalid token)"},
      {"zero byte inside", BYTES("<a>\0</a>"), ns, DENDREL_ERROR_MALFORMED,
       "not well-formed (invalid token)"},
      {"control character", "<a>\x01</a>", plain, DENDREL_ERROR_MALFORMED,
       "not well-formed (invalid token)"},
      {"unclosed CDATA", "<a><![CDATA[x</a>", ns, DENDREL_ERROR_MALFORMED,
       "unclosed CDATA section"},
      {"late declaration", "<a>\n<?xml version='1.0'?></a>", ns, DENDREL_ERROR_MALFORMED,
       "XML or text declaration not at start of entity"},
      {"Latin-1 byte that is no name character",
       "<?xml version='1.0' encoding='ISO-8859-1'?><a\xd7/>", ns, DENDREL_ERROR_MALFORMED,
       "not well-formed (invalid token)"},
      {"unbound element prefix", "<p:a/>", ns, DENDREL_ERROR_UNBOUND_PREFIX, "unbound prefix"},
      {"unbound attribute prefix", "<a>\n <b p:x='1'/></a>", ns, DENDREL_ERROR_UNBOUND_PREFIX,
       "unbound prefix"},
      {"undeclared prefix", "<a xmlns:p='urn:p'><b xmlns:p=''/></a>", ns,
       DENDREL_ERROR_UNBOUND_PREFIX, "must not undeclare prefix"},
      {"unknown encoding", "<?xml version='1.0' encoding='klingon'?><a/>", ns,
       DENDREL_ERROR_ENCODING, "unknown encoding"},
      {"wrong encoding", "<?xml version='1.0' encoding='UTF-16'?><a/>", ns, DENDREL_ERROR_ENCODING,
       "encoding specified in XML declaration is incorrect"},
      {"invalid UTF-8 byte", "<a>ok\n\xff</a>", ns, DENDREL_ERROR_ENCODING,
       "not well-formed (invalid token)"},
      {"truncated UTF-8 sequence", "<a x='\xc3'/>", plain, DENDREL_ERROR_ENCODING,
       "not well-formed (invalid token)"},
      {"declared UTF-8, invalid byte", "<?xml version='1.0' encoding='utf-8'?><a>\xc0\xaf</a>", ns,
       DENDREL_ERROR_ENCODING, "not well-formed (invalid token)"},
      {"non-ASCII byte in US-ASCII", "<?xml version='1.0' encoding='US-ASCII'?><a>\xc3\xa9</a>", ns,
       DENDREL_ERROR_ENCODING, "not well-formed (invalid token)"},
      {"non-ASCII byte in US-ASCII declared after a version that holds the word",
       "<?xml version='1.encoding' encoding='US-ASCII'?><a>\xc3\xa9</a>", ns,
       DENDREL_ERROR_ENCODING, "not well-formed (invalid token)"},
      {"input ends inside a character", "<a>x</a>\xc3", ns, DENDREL_ERROR_ENCODING,
       "partial character"},
      {"entity amplification", billion_laughs(), ns, DENDREL_ERROR_LIMIT,
       "limit on input amplification factor (from DTD and entities) breached"},
      {"empty input", "", ns, DENDREL_ERROR_NO_ELEMENT, "no element found"},
      {"white space only", "  \n\t ", plain, DENDREL_ERROR_NO_ELEMENT, "no element found"},
      {"declaration only", "<?xml version='1.0'?>\n", ns, DENDREL_ERROR_NO_ELEMENT,
       "no element found"},
      {"comment only", "<!-- nothing -->", plain, DENDREL_ERROR_NO_ELEMENT, "no element found"},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RejectedCase. Failures then show the label instead of a dump of the struct.
void PrintTo(const RejectedCase &c, std::ostream *out) { *out << c.label; }

class Rejected : public testing::TestWithParam<RejectedCase> {};

TEST_P(Rejected, GivesNullAndTheCodeWithExpatsDescription) {
  const RejectedCase &c = GetParam();
  // Set up before the parse so that a message logged during it would show up in the check at the
  // end.
  LogCapture log;
  Parsed parsed = parse(c.document, c.flags);
  EXPECT_EQ(parsed.tree, nullptr);
  // An ASSERT rather than an EXPECT, because the lines below dereference the error.
  ASSERT_NE(parsed.error, nullptr);
  EXPECT_EQ(parsed.error->domain, DENDREL_ERROR);
  EXPECT_EQ(parsed.error->code, c.code) << parsed.error->message;
  std::smatch match;
  // The match results hold iterators into the searched text, so it is copied into a named string
  // that lives as long as they are used.
  std::string message = parsed.error->message;
  // The pattern must cover the whole message. A line or column of 0 fails it, and so does a line
  // break, which the dot does not match. "3:5: mismatched tag" leaves "mismatched tag" in the
  // third group.
  ASSERT_TRUE(std::regex_match(message, match, std::regex("([1-9][0-9]*):([1-9][0-9]*): (.*)")))
      << message;
  EXPECT_EQ(match[3], c.description);
  EXPECT_TRUE(log.records().empty());
}

TEST_P(Rejected, ReportsThePlaceExpatStoppedAt) {
#ifndef DENDREL_TEST_EXPAT
  // Skipping, rather than compiling the test out, keeps the cases visible in the results of a
  // build without expat.
  GTEST_SKIP() << "the test is built without expat";
#else
  const RejectedCase &c = GetParam();
  Parsed parsed = parse(c.document, c.flags);
  ASSERT_NE(parsed.error, nullptr);
  // Both sides get the same flags, so expat runs in the same namespace mode as the parser under
  // test; the whole message is compared, place and reason together.
  EXPECT_EQ(parsed.error->message, expat_verdict(c.document, c.flags));
#endif
}

INSTANTIATE_TEST_SUITE_P(ErrorParseData, Rejected, testing::ValuesIn(rejected_cases()),
                         [](const testing::TestParamInfo<RejectedCase> &info) {
                           // GoogleTest takes only letters, digits and underscores in a parameter
                           // name, and needs each name to be unique. "Latin-1 byte" becomes
                           // "Latin_1_byte".
                           std::string name;
                           for (const char *c = info.param.label; *c; ++c)
                             name += g_ascii_isalnum(*c) ? *c : '_';
                           return name;
                         });

TEST(ErrorParseData, PositionsAreOneBasedLineAndColumn) {
  // The bad end tag is on the third line after two spaces; the place is that of the name behind
  // "</", which is column 5. The unbound prefix below is placed at the start of its tag instead.
  EXPECT_STREQ(parse("<a>\n  <b>\n  </c>\n</a>").error->message, "3:5: mismatched tag");
  EXPECT_STREQ(parse("<p:a/>").error->message, "1:1: unbound prefix");
}

TEST(ErrorParseData, BuildsTheTreesOfTheStringParsers) {
  for (const char *document : kWellFormed) {
    SCOPED_TRACE(document);
    // Each document is read once with its measured length and once with -1, which leaves the
    // length to the terminator; both must give the same trees.
    for (gssize length : {static_cast<gssize>(std::strlen(document)), gssize{-1}}) {
      GError *error = nullptr;
      Tree ns(dendrel_parse_data(document, length, DENDREL_PARSE_DEFAULT, &error));
      Tree plain(dendrel_parse_data(document, length, DENDREL_PARSE_NO_NS, &error));
      // The streamed message is evaluated only when the assertion fails, which is just when error
      // is not null.
      ASSERT_EQ(error, nullptr) << error->message;
      Tree ns_reference(dendrel_parse_string(document));
      Tree plain_reference(dendrel_parse_string_no_ns(document));
      // Trees are compared through their printed XML, not node by node.
      EXPECT_EQ(xml_of(ns.get()), xml_of(ns_reference.get()));
      EXPECT_EQ(xml_of(plain.get()), xml_of(plain_reference.get()));
    }
  }
}

TEST(ErrorParseData, ModesDifferAsTheStringParsersDo) {
  EXPECT_EQ(parse("<p:a/>", DENDREL_PARSE_NO_NS).error, nullptr);
  Parsed ns = parse("<r xmlns='urn:a'/>");
  ASSERT_NE(ns.tree, nullptr);
  EXPECT_STREQ(ns.tree->namespace_uri, "urn:a");
  Parsed plain = parse("<r xmlns='urn:a'/>", DENDREL_PARSE_NO_NS);
  ASSERT_NE(plain.tree, nullptr);
  EXPECT_EQ(plain.tree->namespace_uri, nullptr);
  // Without namespaces the declaration is kept as an ordinary attribute, which is why the node
  // above has no namespace_uri.
  EXPECT_STREQ(dendrel_get_attribute_value(plain.tree.get(), "xmlns"), "urn:a");
}
TEST(ErrorParseData, ReadsUtf16WithAMarkGivenItsLength) {
  // The declaration names UTF-16, so the UTF-8 original is read without it.
  Tree expected(dendrel_parse_string(std::strchr(kUnicodeDocument, '\n') + 1));
  ASSERT_NE(expected, nullptr);
  for (const auto &[encoding, mark] :
       {std::pair{"UTF-16LE", "\xff\xfe"}, std::pair{"UTF-16BE", "\xfe\xff"}}) {
    SCOPED_TRACE(encoding);
    // UTF-16 text of this kind is full of zero bytes, so it can only be passed with an explicit
    // length.
    Parsed parsed = parse(to_utf16(kUnicodeDocument, encoding, mark));
    ASSERT_EQ(parsed.error, nullptr) << parsed.error->message;
    EXPECT_EQ(xml_of(parsed.tree.get()), xml_of(expected.get()));
  }
}

TEST(ErrorParseData, MinusOneStopsAtTheFirstZeroByte) {
  // An array and not a pointer, so that sizeof sees past the inner zero: 8 bytes, the zero, 4
  // bytes and the terminator make 14.
  const char document[] = "<a>x</a>\0<b/>";
  GError *error = nullptr;
  Tree tree(dendrel_parse_data(document, -1, DENDREL_PARSE_DEFAULT, &error));
  ASSERT_EQ(error, nullptr);
  EXPECT_EQ(xml_of(tree.get()), "<a>x</a>");
  // The same buffer at its full 13 bytes is rejected, since a zero byte may not follow the root
  // element.
  Parsed whole = parse(std::string(document, sizeof document - 1));
  ASSERT_NE(whole.error, nullptr);
  EXPECT_EQ(whole.error->code, DENDREL_ERROR_MALFORMED);
}

TEST(ErrorParseData, ArgumentsOutOfRange) {
  GError *error = nullptr;
  // A null pointer with length 0 counts as empty input, so it gets the code of an empty document
  // and not that of a bad argument.
  EXPECT_EQ(dendrel_parse_data(nullptr, 0, DENDREL_PARSE_DEFAULT, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, DENDREL_ERROR_NO_ELEMENT);
  // GLib wants the error variable to be null before it is passed on again; this frees the error
  // and resets the variable.
  g_clear_error(&error);
  for (gssize length : {gssize{-1}, gssize{4}}) {
    EXPECT_EQ(dendrel_parse_data(nullptr, length, DENDREL_PARSE_DEFAULT, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, DENDREL_ERROR);
    EXPECT_EQ(error->code, DENDREL_ERROR_INVALID_ARGUMENT);
    g_clear_error(&error);
  }
  // Of the negative lengths only -1 has a meaning; -2 is refused even though the text itself is
  // well-formed.
  EXPECT_EQ(dendrel_parse_data("<a/>", -2, DENDREL_PARSE_DEFAULT, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, DENDREL_ERROR_INVALID_ARGUMENT);
  g_clear_error(&error);
}

TEST(ErrorParseData, NullErrorIsAllowed) {
  LogCapture log;
  // Partial trees are released all the same; the sanitizers would see a leak.
  EXPECT_EQ(dendrel_parse_data("<a><b><c>text", -1, DENDREL_PARSE_DEFAULT, nullptr), nullptr);
  // The argument check also has to cope without a place to store its error.
  EXPECT_EQ(dendrel_parse_data(nullptr, 3, DENDREL_PARSE_DEFAULT, nullptr), nullptr);
  Tree tree(dendrel_parse_data("<a/>", -1, DENDREL_PARSE_NO_NS, nullptr));
  EXPECT_NE(tree, nullptr);
  EXPECT_TRUE(log.records().empty());
}

TEST(ErrorParseData, MillionDeepDocumentIsRejectedAndReleased) {
  std::string document;
  // No element is closed, so a million nodes are open when the input ends. Building or releasing
  // the tree with one nested call per level would exhaust an ordinary stack.
  for (int i = 0; i < 1000000; ++i) document += "<d>";
  Parsed parsed = parse(document);
  EXPECT_EQ(parsed.tree, nullptr);
  ASSERT_NE(parsed.error, nullptr);
  // MALFORMED and not NO_ELEMENT, because a root element was opened.
  EXPECT_EQ(parsed.error->code, DENDREL_ERROR_MALFORMED);
}

// Past INT_MAX bytes expat is fed in pieces; the place of an error near the
// end must still be counted from the start. Blank lines keep the tree small,
// but the text alone takes over 2 GiB, so the test runs only when asked for
// (--gtest_also_run_disabled_tests).
TEST(ErrorParseData, DISABLED_DocumentOfMoreThanTwoGibibytes) {
  // 2^21 lines of 1024 bytes are exactly 2^31 bytes, one more than INT_MAX; the 16 extra lines
  // carry the text 16 KiB further.
  const std::size_t lines = (std::size_t{1} << 21) + 16;
  std::string document = "<doc>\n";
  // The 32 spare bytes cover the two tags, so the appends below do not reallocate and copy a
  // buffer of this size.
  document.reserve(lines * 1024 + 32);
  const std::string blank_line = std::string(1023, ' ') + "\n";
  for (std::size_t i = 0; i < lines; ++i) document += blank_line;
  document += "</dox>";
  ASSERT_GT(document.size(), std::size_t{INT_MAX});
  Parsed parsed = parse(document);
  ASSERT_NE(parsed.error, nullptr);
  EXPECT_EQ(parsed.error->message, std::to_string(lines + 2) + ":3: mismatched tag");
}

}  // namespace
