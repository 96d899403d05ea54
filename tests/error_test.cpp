// The reading half of the full variants: dendrel_parse_data() and
// dendrel_load_file_full() report rejected documents and unusable files
// through a GError, and otherwise build the very trees of the plain
// functions.
#include <fcntl.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "dendrel.h"
#include "log_capture.h"

#ifdef DENDREL_TEST_EXPAT
#include <expat.h>
#endif

namespace {

// Lets unique_ptr release a tree through the library. unique_ptr does not call its deleter for a
// null pointer, so a failed parse needs no special case.
struct TreeDeleter {
  void operator()(DendrelNode *node) const { dendrel_free_tree(node); }
};
using Tree = std::unique_ptr<DendrelNode, TreeDeleter>;

// Takes over an error that the library handed out through a GError pointer; without an error the
// deleter is not run.
struct ErrorDeleter {
  void operator()(GError *error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorDeleter>;

// Turns a tree into text that tests can compare. The library's string is copied and then released
// with g_free; a null result becomes "(null)", because a std::string must not be built from a null
// pointer.
std::string xml_of(DendrelNode *node) {
  char *text = dendrel_get_xml(node);
  std::string out = text ? text : "(null)";
  g_free(text);
  return out;
}

// Owns both outcomes of one call, so a test may return early at a failed assertion without
// leaking. The unique_ptr members make it movable but not copyable.
struct Parsed {
  Tree tree;
  Error error;
};

// Passes the string's own size as the length, so zero bytes inside the document reach the parser.
// An empty string arrives as a valid pointer with length 0, not as null.
Parsed parse(const std::string &document, DendrelParseFlags flags = DENDREL_PARSE_DEFAULT) {
  // The library writes through a plain GError pointer that must start out null; the result is
  // handed to its owner right after the call.
  GError *error = nullptr;
  Parsed parsed;
  parsed.tree.reset(
      dendrel_parse_data(document.data(), static_cast<gssize>(document.size()), flags, &error));
  parsed.error.reset(error);
  return parsed;
}

std::string bytes(const char *literal, std::size_t size) { return std::string(literal, size); }
// Works on string literals only: sizeof applied to a pointer would give the size of the pointer.
// "<a>\0</a>" has sizeof 9, and dropping the terminator leaves the 8 bytes wanted, where a plain
// conversion would stop after "<a>".
#define BYTES(literal) bytes(literal, sizeof(literal) - 1)

// Ten levels of ten references each: far past expat's amplification guard.
std::string billion_laughs() {
  std::string document = "<!DOCTYPE r [\n<!ENTITY e0 \"lol\">\n";
  // Level 1 refers to e0, level 2 to e1 and so on, so each entity is declared before the one that
  // uses it.
  for (int level = 1; level <= 10; ++level) {
    document += "<!ENTITY e" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) document += "&e" + std::to_string(level - 1) + ";";
    document += "\">\n";
  }
  return document + "]>\n<r>&e10;</r>";
}

// Feeds both Rejected tests: one checks the code and the description given here, the other uses
// only the document and flags and asks expat for the expected message.
struct RejectedCase {
  const char *label;
  std::string document;
  DendrelParseFlags flags;
  DendrelError code;
  // Compared with everything that follows the position in the message, so it must be expat's
  // complete text and not a part of it.
  const char *description;  // expat's own
};

// Builds the rows grouped by the expected code. Where two rows share a description but not a code,
// the input decides: byte 0xd7 is a legal character in the declared ISO-8859-1, just not in a
// name, so it is MALFORMED, while 0xff cannot occur in UTF-8 and is an ENCODING error.
std::vector<RejectedCase> rejected_cases() {
  const auto ns = DENDREL_PARSE_DEFAULT;
  // Rows in this mode check that ordinary syntax errors are reported without namespace processing
  // too.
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

void PrintTo(const RejectedCase &c, std::ostream *out) { *out << c.label; }

class Rejected : public testing::TestWithParam<RejectedCase> {};

// Checks what the caller sees of a rejection: no tree, an error of the library's own domain, a
// message in the fixed form and nothing written to the log.
TEST_P(Rejected, GivesNullAndTheCodeWithExpatsDescription) {
  const RejectedCase &c = GetParam();
  LogCapture log;
  Parsed parsed = parse(c.document, c.flags);
  EXPECT_EQ(parsed.tree, nullptr);
  ASSERT_NE(parsed.error, nullptr);
  EXPECT_EQ(parsed.error->domain, DENDREL_ERROR);
  EXPECT_EQ(parsed.error->code, c.code) << parsed.error->message;
  std::smatch match;
  std::string message = parsed.error->message;
  // Matches the entire message, with both numbers starting at 1. The match is asserted because its
  // third group is read next.
  ASSERT_TRUE(std::regex_match(message, match, std::regex("([1-9][0-9]*):([1-9][0-9]*): (.*)")))
      << message;
  EXPECT_EQ(match[3], c.description);
  EXPECT_TRUE(log.records().empty());
}

#ifdef DENDREL_TEST_EXPAT
// Where and why expat itself stops on the document, in the message's form.
std::string expat_verdict(const std::string &document, DendrelParseFlags flags) {
  // The parser kind has to follow the flag, since only the namespace-aware one reports unbound
  // prefixes. The '*' is the character expat puts between a namespace URI and a local name.
  XML_Parser parser =
      (flags & DENDREL_PARSE_NO_NS) ? XML_ParserCreate(nullptr) : XML_ParserCreateNS(nullptr, '*');
  // The final 1 marks this as the last piece of input; without it expat would wait for more
  // instead of reporting an unclosed element. The length is an int, so this helper is for
  // documents of up to INT_MAX bytes.
  XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1);
  std::string verdict = std::to_string(XML_GetCurrentLineNumber(parser)) + ":" +
                        std::to_string(XML_GetCurrentColumnNumber(parser) + 1) + ": " +
                        XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return verdict;
}
#endif

TEST_P(Rejected, ReportsThePlaceExpatStoppedAt) {
#ifndef DENDREL_TEST_EXPAT
  GTEST_SKIP() << "the test is built without expat";
#else
  const RejectedCase &c = GetParam();
  Parsed parsed = parse(c.document, c.flags);
  ASSERT_NE(parsed.error, nullptr);
  // Expat is run afresh on the same bytes, so the expected places follow the linked expat and need
  // not be kept in the table.
  EXPECT_EQ(parsed.error->message, expat_verdict(c.document, c.flags));
#endif
}

INSTANTIATE_TEST_SUITE_P(ErrorParseData, Rejected, testing::ValuesIn(rejected_cases()),
                         [](const testing::TestParamInfo<RejectedCase> &info) {
                           // Builds the test name from the label, with an underscore for each
                           // character that is not an ASCII letter or digit: "mismatched tag"
                           // becomes "mismatched_tag". The ASCII test does not depend on the
                           // locale.
                           std::string name;
                           for (const char *c = info.param.label; *c; ++c)
                             name += g_ascii_isalnum(*c) ? *c : '_';
                           return name;
                         });

TEST(ErrorParseData, PositionsAreOneBasedLineAndColumn) {
  // The temporary result lives until the comparison is done, so its message may be used directly.
  EXPECT_STREQ(parse("<a>\n  <b>\n  </c>\n</a>").error->message, "3:5: mismatched tag");
  EXPECT_STREQ(parse("<p:a/>").error->message, "1:1: unbound prefix");
}

// Well-formed documents that exercise every part of the builder.
const char *const kWellFormed[] = {
    "<a/>",
    "<a>\n  <b x='1' y=\"2\">one\n two</b>\n  <c/>tail\n</a>",
    "<?xml version='1.0' encoding='UTF-8'?>\n<!-- c --><?pi x?><r>x &amp; y<![CDATA[<z>]]></r>",
    "<r xmlns='urn:a' xmlns:p='urn:p'><p:c p:k='v' j='w'/><c/></r>",
    "<!DOCTYPE r [<!ATTLIST r d CDATA 'dflt'><!ENTITY e 'ent'>]><r>&e;&#233;</r>",
    "<p:r xmlns:p='urn:a*b'><x xml:lang='en'/></p:r>",
    "<?xml version='1.0' encoding='ISO-8859-1'?><a v='\xe9'>\xe9t\xe9</a>",
};

TEST(ErrorParseData, BuildsTheTreesOfTheStringParsers) {
  for (const char *document : kWellFormed) {
    SCOPED_TRACE(document);
    // An explicit length and -1 have to be equivalent here, since none of these documents contains
    // a zero byte.
    for (gssize length : {static_cast<gssize>(std::strlen(document)), gssize{-1}}) {
      GError *error = nullptr;
      Tree ns(dendrel_parse_data(document, length, DENDREL_PARSE_DEFAULT, &error));
      Tree plain(dendrel_parse_data(document, length, DENDREL_PARSE_NO_NS, &error));
      ASSERT_EQ(error, nullptr) << error->message;
      // The references come from the string parsers, one for each mode, so the test asks for
      // agreement between the two families and not for a fixed text.
      Tree ns_reference(dendrel_parse_string(document));
      Tree plain_reference(dendrel_parse_string_no_ns(document));
      EXPECT_EQ(xml_of(ns.get()), xml_of(ns_reference.get()));
      EXPECT_EQ(xml_of(plain.get()), xml_of(plain_reference.get()));
    }
  }
}

TEST(ErrorParseData, ModesDifferAsTheStringParsersDo) {
  // An undeclared prefix is an error only with namespaces; here the colon is an ordinary character
  // of the name.
  EXPECT_EQ(parse("<p:a/>", DENDREL_PARSE_NO_NS).error, nullptr);
  Parsed ns = parse("<r xmlns='urn:a'/>");
  ASSERT_NE(ns.tree, nullptr);
  EXPECT_STREQ(ns.tree->namespace_uri, "urn:a");
  Parsed plain = parse("<r xmlns='urn:a'/>", DENDREL_PARSE_NO_NS);
  ASSERT_NE(plain.tree, nullptr);
  EXPECT_EQ(plain.tree->namespace_uri, nullptr);
  EXPECT_STREQ(dendrel_get_attribute_value(plain.tree.get(), "xmlns"), "urn:a");
}

// Gives the document as UTF-16 bytes behind a two-byte mark. The encoding names used here state
// the byte order, and for those the converter writes no mark itself, so it is put in front by
// hand.
std::string to_utf16(const char *utf8, const char *encoding, const char *mark) {
  gsize written = 0;
  char *converted = g_convert(utf8, -1, encoding, "UTF-8", nullptr, &written, nullptr);
  // The converted text contains zero bytes, so it is copied by the byte count that g_convert
  // reported and not as a C string.
  std::string out = std::string(mark, 2) + std::string(converted, written);
  g_free(converted);
  return out;
}

// Holds characters of two, three and four UTF-8 bytes; the last becomes a surrogate pair in
// UTF-16. The line break after the declaration matters, because a test skips to it to drop the
// declaration.
const char kUnicodeDocument[] =
    "<?xml version='1.0' encoding='UTF-16'?>\n<doc lang='\xc3\xa9t\xc3\xa9'>"
    "<t>\xe2\x82\xac \xf0\x9f\x98\x80</t>\n<u xmlns='urn:u'/></doc>";

TEST(ErrorParseData, ReadsUtf16WithAMarkGivenItsLength) {
  // The declaration names UTF-16, so the UTF-8 original is read without it.
  Tree expected(dendrel_parse_string(std::strchr(kUnicodeDocument, '\n') + 1));
  ASSERT_NE(expected, nullptr);
  for (const auto &[encoding, mark] :
       {std::pair{"UTF-16LE", "\xff\xfe"}, std::pair{"UTF-16BE", "\xfe\xff"}}) {
    // Names the byte order in a failure message, since both passes run the same assertions.
    SCOPED_TRACE(encoding);
    Parsed parsed = parse(to_utf16(kUnicodeDocument, encoding, mark));
    ASSERT_EQ(parsed.error, nullptr) << parsed.error->message;
    EXPECT_EQ(xml_of(parsed.tree.get()), xml_of(expected.get()));
  }
}

TEST(ErrorParseData, MinusOneStopsAtTheFirstZeroByte) {
  const char document[] = "<a>x</a>\0<b/>";
  GError *error = nullptr;
  // With -1 the text ends at the first zero byte, so only the 8 bytes of "<a>x</a>" are parsed and
  // "<b/>" is not seen.
  Tree tree(dendrel_parse_data(document, -1, DENDREL_PARSE_DEFAULT, &error));
  ASSERT_EQ(error, nullptr);
  EXPECT_EQ(xml_of(tree.get()), "<a>x</a>");
  Parsed whole = parse(std::string(document, sizeof document - 1));
  ASSERT_NE(whole.error, nullptr);
  EXPECT_EQ(whole.error->code, DENDREL_ERROR_MALFORMED);
}

TEST(ErrorParseData, ArgumentsOutOfRange) {
  GError *error = nullptr;
  EXPECT_EQ(dendrel_parse_data(nullptr, 0, DENDREL_PARSE_DEFAULT, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, DENDREL_ERROR_NO_ELEMENT);
  g_clear_error(&error);
  // Null is refused both with -1, which would mean reading up to a terminator, and with a positive
  // length, which promises bytes that are not there.
  for (gssize length : {gssize{-1}, gssize{4}}) {
    EXPECT_EQ(dendrel_parse_data(nullptr, length, DENDREL_PARSE_DEFAULT, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, DENDREL_ERROR);
    EXPECT_EQ(error->code, DENDREL_ERROR_INVALID_ARGUMENT);
    g_clear_error(&error);
  }
  EXPECT_EQ(dendrel_parse_data("<a/>", -2, DENDREL_PARSE_DEFAULT, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, DENDREL_ERROR_INVALID_ARGUMENT);
  g_clear_error(&error);
}

TEST(ErrorParseData, NullErrorIsAllowed) {
  LogCapture log;
  // Partial trees are released all the same; the sanitizers would see a leak.
  EXPECT_EQ(dendrel_parse_data("<a><b><c>text", -1, DENDREL_PARSE_DEFAULT, nullptr), nullptr);
  EXPECT_EQ(dendrel_parse_data(nullptr, 3, DENDREL_PARSE_DEFAULT, nullptr), nullptr);
  // A successful call must work without an error pointer as well, not just the failing ones above.
  Tree tree(dendrel_parse_data("<a/>", -1, DENDREL_PARSE_NO_NS, nullptr));
  EXPECT_NE(tree, nullptr);
  EXPECT_TRUE(log.records().empty());
}

TEST(ErrorParseData, MillionDeepDocumentIsRejectedAndReleased) {
  std::string document;
  // Makes three million bytes of start tags without one end tag, so the parse fails only at the
  // very end, with the deepest possible partial tree to release.
  for (int i = 0; i < 1000000; ++i) document += "<d>";
  Parsed parsed = parse(document);
  EXPECT_EQ(parsed.tree, nullptr);
  ASSERT_NE(parsed.error, nullptr);
  EXPECT_EQ(parsed.error->code, DENDREL_ERROR_MALFORMED);
}

// Past INT_MAX bytes expat is fed in pieces; the place of an error near the
// end must still be counted from the start. Blank lines keep the tree small,
// but the text alone takes over 2 GiB, so the test runs only when asked for
// (--gtest_also_run_disabled_tests).
TEST(ErrorParseData, DISABLED_DocumentOfMoreThanTwoGibibytes) {
  // Gives 2097168 lines, or 2147500032 bytes of blank text, against an INT_MAX of 2147483647.
  const std::size_t lines = (std::size_t{1} << 21) + 16;
  std::string document = "<doc>\n";
  document.reserve(lines * 1024 + 32);
  const std::string blank_line = std::string(1023, ' ') + "\n";
  for (std::size_t i = 0; i < lines; ++i) document += blank_line;
  document += "</dox>";
  // Makes sure the document really crosses the limit; below it the test would pass without
  // reaching the case it is meant for.
  ASSERT_GT(document.size(), std::size_t{INT_MAX});
  Parsed parsed = parse(document);
  ASSERT_NE(parsed.error, nullptr);
  // Two more than the number of blank lines: one for the line of the start tag and one for the
  // line of the end tag itself.
  EXPECT_EQ(parsed.error->message, std::to_string(lines + 2) + ":3: mismatched tag");
}

// ---- Files ---------------------------------------------------------------

class ErrorLoadFile : public testing::Test {
 protected:
  // Makes a fresh directory for each test, with GLib replacing the X characters by a unique
  // suffix. The returned name is copied and then freed.
  void SetUp() override {
    char *made = g_dir_make_tmp("dendrel-error-XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    dir_ = made;
    g_free(made);
  }
  // The files go first because g_rmdir removes only an empty directory. A name written several
  // times is listed several times; the later removals find nothing, and their results are not
  // looked at.
  void TearDown() override {
    for (const std::string &file : files_) g_remove(file.c_str());
    g_rmdir(dir_.c_str());
  }

  // Only reserves a name: nothing is created, but the name is noted for removal. A test that makes
  // something else than a regular file, such as a FIFO, starts here.
  std::string path(const std::string &name) {
    files_.push_back(dir_ + "/" + name);
    return files_.back();
  }
  // Goes through path() so that the file is cleaned up, and passes the size so that zero bytes are
  // written too. An existing file of that name is replaced.
  std::string write(const std::string &name, const std::string &content) {
    std::string file = path(name);
    EXPECT_TRUE(g_file_set_contents(file.c_str(), content.data(),
                                    static_cast<gssize>(content.size()), nullptr));
    return file;
  }

  // The counterpart of parse() for files, with the same ownership of tree and error. It takes a
  // std::string and so cannot pass a null path.
  Parsed load(const std::string &file, DendrelParseFlags flags = DENDREL_PARSE_DEFAULT) {
    GError *error = nullptr;
    Parsed parsed;
    parsed.tree.reset(dendrel_load_file_full(file.c_str(), flags, &error));
    parsed.error.reset(error);
    return parsed;
  }

  std::string dir_;
  std::vector<std::string> files_;
  // As a member it is in place before SetUp() and outlasts TearDown(), so it covers the whole
  // test.
  LogCapture log_;
};

TEST_F(ErrorLoadFile, BuildsTheTreesOfTheLoadFunctions) {
  for (const char *document : kWellFormed) {
    SCOPED_TRACE(document);
    // The same name is reused in each round, so every load reads the newly replaced contents.
    std::string file = write("doc.xml", document);
    Parsed ns = load(file);
    Parsed plain = load(file, DENDREL_PARSE_NO_NS);
    ASSERT_EQ(ns.error, nullptr) << ns.error->message;
    ASSERT_EQ(plain.error, nullptr) << plain.error->message;
    Tree ns_reference(dendrel_load_file(file.c_str()));
    Tree plain_reference(dendrel_load_file_no_ns(file.c_str()));
    EXPECT_EQ(xml_of(ns.tree.get()), xml_of(ns_reference.get()));
    EXPECT_EQ(xml_of(plain.tree.get()), xml_of(plain_reference.get()));
  }
}

TEST_F(ErrorLoadFile, ReadsTheWholeFileZeroBytesIncluded) {
  // In UTF-16LE an ASCII character is followed by a zero byte, so a reader that treats the file as
  // a C string gets almost nothing of it.
  std::string utf16 = write("utf16.xml", to_utf16(kUnicodeDocument, "UTF-16LE", "\xff\xfe"));
  Parsed parsed = load(utf16);
  ASSERT_EQ(parsed.error, nullptr) << parsed.error->message;
  EXPECT_STREQ(parsed.tree->name, "doc");
  Tree truncated(dendrel_load_file(utf16.c_str()));
  EXPECT_EQ(truncated, nullptr);  // the specified reader stops at the first zero

  // A reader that stopped at the zero would accept "<a>x</a>"; the rejection shows that the bytes
  // behind it were read.
  std::string zero = write("zero.xml", BYTES("<a>x</a>\0<b/>"));
  Parsed rejected = load(zero);
  ASSERT_NE(rejected.error, nullptr);
  EXPECT_EQ(rejected.error->code, DENDREL_ERROR_MALFORMED);
}

TEST_F(ErrorLoadFile, ParseErrorsArePrefixedWithThePath) {
  std::string bad = write("bad.xml", "<a>\n  <b>\n  </c>\n</a>");
  Parsed parsed = load(bad);
  EXPECT_EQ(parsed.tree, nullptr);
  ASSERT_NE(parsed.error, nullptr);
  EXPECT_EQ(parsed.error->domain, DENDREL_ERROR);
  EXPECT_EQ(parsed.error->code, DENDREL_ERROR_MALFORMED);
  // The path and a colon are put before the usual message, giving the form path:line:column:
  // reason.
  EXPECT_EQ(parsed.error->message, bad + ":3:5: mismatched tag");

  std::string empty = write("empty.xml", "");
  Parsed nothing = load(empty);
  ASSERT_NE(nothing.error, nullptr);
  EXPECT_EQ(nothing.error->code, DENDREL_ERROR_NO_ELEMENT);
  // An empty file still gets a position, the first line and column, so the message keeps its form.
  EXPECT_EQ(nothing.error->message, empty + ":1:1: no element found");
}

TEST_F(ErrorLoadFile, FileErrorsNameThePathAndNeverWait) {
  // path() registers the FIFO for removal, though mkfifo creates it and not write().
  std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, int> cases[] = {
      {dir_ + "/missing.xml", G_FILE_ERROR_NOENT},
      {dir_ + "/missing/doc.xml", G_FILE_ERROR_NOENT},
      {dir_, G_FILE_ERROR_ISDIR},
      {fifo, G_FILE_ERROR_INVAL},  // with no writer, a plain open would hang here
      {"/dev/null", G_FILE_ERROR_INVAL},
  };
  // Should a load block on the FIFO after all, the signal ends the process after 20 seconds
  // instead of leaving the test run hanging.
  alarm(20);
  for (const auto &[file, code] : cases) {
    SCOPED_TRACE(file);
    Parsed parsed = load(file);
    EXPECT_EQ(parsed.tree, nullptr);
    ASSERT_NE(parsed.error, nullptr);
    EXPECT_EQ(parsed.error->domain, G_FILE_ERROR);
    EXPECT_EQ(parsed.error->code, code);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix "path: ".
    EXPECT_EQ(std::string(parsed.error->message).rfind(file + ": ", 0), 0u)
        << parsed.error->message;
    EXPECT_EQ(std::strchr(parsed.error->message, '\n'), nullptr);
  }
  // Cancels the pending alarm, which would otherwise end the process during a later test.
  alarm(0);
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(ErrorLoadFile, UnreadableFileIsAFileError) {
  // Permission bits do not stop root from reading, so the load would succeed and there would be
  // nothing to check.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string secret = write("secret.xml", "<a/>");
  // Removal in TearDown() still works, because deleting a file depends on the rights to its
  // directory and not on its own mode.
  ASSERT_EQ(g_chmod(secret.c_str(), 0), 0);
  Parsed parsed = load(secret);
  ASSERT_NE(parsed.error, nullptr);
  EXPECT_EQ(parsed.error->domain, G_FILE_ERROR);
  EXPECT_EQ(parsed.error->code, G_FILE_ERROR_ACCES);
}

TEST_F(ErrorLoadFile, NullPathIsAnInvalidArgument) {
  // An empty path is passed on to the file system and fails there, so it belongs to the file
  // domain, unlike the null path below.
  Parsed parsed = load(std::string());  // an empty path is no file either
  ASSERT_NE(parsed.error, nullptr);
  EXPECT_EQ(parsed.error->domain, G_FILE_ERROR);
  GError *error = nullptr;
  // Called directly because load() cannot pass null. A null path is a caller's mistake, reported
  // in the library's own domain.
  EXPECT_EQ(dendrel_load_file_full(nullptr, DENDREL_PARSE_DEFAULT, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, DENDREL_ERROR);
  EXPECT_EQ(error->code, DENDREL_ERROR_INVALID_ARGUMENT);
  g_error_free(error);
  EXPECT_EQ(dendrel_load_file_full(nullptr, DENDREL_PARSE_DEFAULT, nullptr), nullptr);
}

// Counts the entries of /proc/self/fd, so it needs Linux's proc file system. Reading the directory
// takes a descriptor itself, but that one is in every count and cancels out when two are compared.
int open_descriptors() {
  int count = 0;
  GDir *fds = g_dir_open("/proc/self/fd", 0, nullptr);
  while (g_dir_read_name(fds)) ++count;
  g_dir_close(fds);
  return count;
}

TEST_F(ErrorLoadFile, LeavesNoDescriptorOpen) {
  std::string good = write("good.xml", "<a/>");
  std::string bad = write("bad.xml", "<a>");
  int before = open_descriptors();
  // Takes the different ways out of a load: success, a parse error, a directory, a missing file
  // and a device. Each result is dropped at once.
  for (const std::string &file : {good, bad, dir_, dir_ + "/missing", std::string("/dev/null")})
    load(file);
  EXPECT_EQ(open_descriptors(), before);
}

// ---- The conformance corpus ---------------------------------------------

void collect_xml_files(const std::string &dir, std::vector<std::string> *files) {
  GDir *handle = g_dir_open(dir.c_str(), 0, nullptr);
  // A directory that cannot be opened adds nothing, so a missing corpus ends as an empty list and
  // the test is skipped.
  if (!handle) return;
  while (const char *name = g_dir_read_name(handle)) {
    std::string path = dir + "/" + name;
    // Tested before the suffix, so a directory whose name ends in ".xml" is descended into and not
    // listed as a document.
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))
      collect_xml_files(path, files);
    else if (g_str_has_suffix(name, ".xml"))
      files->push_back(path);
  }
  g_dir_close(handle);
}

// Every document of the suite, accepted or not: an accepted one gives the
// tree of the string parser (where it can read it), a rejected one a code of
// the domain and, where expat is linked, the very place expat stops.
TEST(ErrorCorpus, EveryDocumentIsATreeOrAReport) {
  std::vector<std::string> files;
  collect_xml_files(DENDREL_CORPUS_DIR, &files);
  if (files.empty()) GTEST_SKIP() << "no corpus at " DENDREL_CORPUS_DIR;
  const std::regex report("[1-9][0-9]*:[1-9][0-9]*: .+");
  std::size_t accepted = 0, rejected = 0;
  for (const std::string &file : files) {
    char *contents = nullptr;
    gsize length = 0;
    ASSERT_TRUE(g_file_get_contents(file.c_str(), &contents, &length, nullptr)) << file;
    // Built with the length so that zero bytes, as in UTF-16 documents, are kept.
    std::string document(contents, length);
    g_free(contents);
    // The full variants also read what iconv converts; the string parsers
    // and expat alone keep expat's own encodings.
    static const std::regex expat_own(
        "^<\\?xml[^>]*encoding=[\"'](utf-8|utf-16|iso-8859-1|us-ascii)[\"']", std::regex::icase);
    static const std::regex declared("^<\\?xml[^>]*encoding=");
    // A declaration can stand only at the very start, so the first 200 bytes are searched and
    // large documents are not scanned.
    std::string head = document.substr(0, 200);
    // True only when an encoding is declared and it is not one of expat's four: encoding="EUC-JP"
    // is foreign, while a document without a declared encoding is not.
    bool foreign = std::regex_search(head, declared) && !std::regex_search(head, expat_own);
    for (DendrelParseFlags flags : {DENDREL_PARSE_DEFAULT, DENDREL_PARSE_NO_NS}) {
      // Reads the flag as a truth value, which relies on DENDREL_PARSE_DEFAULT being zero; the
      // choice of the reference parser below does the same.
      SCOPED_TRACE(file + (flags ? " (plain)" : " (namespaces)"));
      Parsed parsed = parse(document, flags);
      // Compares two truth values that must differ, so exactly one of tree and error is set.
      ASSERT_NE(parsed.tree == nullptr, parsed.error == nullptr);
      if (parsed.tree) {
        ++accepted;
        // Counted as accepted but not compared: the string parsers would stop at the zero byte or
        // not know the encoding.
        if (document.find('\0') != std::string::npos || foreign) continue;
        Tree reference(flags ? dendrel_parse_string_no_ns(document.c_str())
                             : dendrel_parse_string(document.c_str()));
        ASSERT_EQ(xml_of(parsed.tree.get()), xml_of(reference.get()));
        continue;
      }
      ++rejected;
      ASSERT_EQ(parsed.error->domain, DENDREL_ERROR);
      // The codes are checked as a range, so this depends on the order in which DendrelError lists
      // them.
      ASSERT_GE(parsed.error->code, DENDREL_ERROR_MALFORMED);
      ASSERT_LE(parsed.error->code, DENDREL_ERROR_NO_ELEMENT);
      ASSERT_TRUE(std::regex_match(parsed.error->message, report)) << parsed.error->message;
#ifdef DENDREL_TEST_EXPAT
      // Expat on its own gives up at a foreign encoding, so its verdict would not be comparable.
      if (!foreign) {
        ASSERT_EQ(parsed.error->message, expat_verdict(document, flags));
      }
#endif
    }
  }
  // Each document counts twice, once for each mode. The lower limits catch a corpus that is
  // incomplete or a parser that leans to one side, either of which could pass the checks in the
  // loop.
  EXPECT_GT(accepted, 1000u);
  EXPECT_GT(rejected, 500u);
}

}  // namespace
