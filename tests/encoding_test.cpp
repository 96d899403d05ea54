// Documents in the encodings that iconv converts, against the same document
// in UTF-8; positions of errors in the document's own lines and columns.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dendrel.h"
#include "support/tree_compare.h"

namespace {

using dendrel_test::difference;
using dendrel_test::parse;
using dendrel_test::Tree;

// Characters some of which each encoding has.
const char *const kCandidates[] = {"é", "ü", "ñ", "ø", "ł", "ő", "ž", "č", "ş", "ğ", "ą",
                                   "α", "я", "ж", "ש", "ع", "ไ", "ế", "ā", "日本", "中文",
                                   "한", "€", "😀", "ŵ", "ő", "ș"};

std::string convert(const std::string &utf8, const char *encoding, bool *ok) {
  gsize written = 0;
  char *out = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), encoding, "UTF-8", nullptr,
                        &written, nullptr);
  *ok = out != nullptr;
  std::string text = out ? std::string(out, written) : "";
  g_free(out);
  return text;
}

// A sample the encoding has: every candidate that goes there and back.
std::string sample_of(const char *encoding) {
  std::string sample;
  for (const char *candidate : kCandidates) {
    bool ok = false;
    std::string there = convert(candidate, encoding, &ok);
    if (!ok) continue;
    gsize written = 0;
    char *back = g_convert(there.data(), static_cast<gssize>(there.size()), "UTF-8", encoding,
                           nullptr, &written, nullptr);
    if (back && std::string(back, written) == candidate) sample += candidate;
    g_free(back);
  }
  return sample;
}

std::string document_in(const char *declared, const std::string &sample) {
  return std::string("<?xml version=\"1.0\" encoding=\"") + declared +
         "\"?>\n<!-- " + sample + " -->\n<doc lang='" + sample + "'>\n  <t>" + sample +
         " &amp; more</t>\n  <u a=\"" + sample + "\">x</u>\n</doc>\n";
}

std::string temp_file(const std::string &content) {
  std::string path = std::string(g_get_tmp_dir()) + "/dendrel-encoding-XXXXXX";
  int fd = g_mkstemp(&path[0]);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  return path;
}

TEST(Encodings, EachReadsAsTheSameDocumentInUtf8) {
  std::vector<std::string> encodings = {"Shift_JIS", "EUC-JP", "GB18030", "Big5", "KOI8-R",
                                        "GBK", "EUC-KR", "ISO-2022-JP"};
  for (int n = 1250; n <= 1258; ++n) encodings.push_back("windows-" + std::to_string(n));
  for (int n = 2; n <= 16; ++n)
    if (n != 12) encodings.push_back("ISO-8859-" + std::to_string(n));
  for (const std::string &encoding : encodings) {
    SCOPED_TRACE(encoding);
    std::string sample = sample_of(encoding.c_str());
    ASSERT_FALSE(sample.empty());
    bool ok = false;
    std::string bytes = convert(document_in(encoding.c_str(), sample), encoding.c_str(), &ok);
    ASSERT_TRUE(ok);
    std::string utf8 = document_in("UTF-8", sample);
    for (DendrelParseFlags flags : {DENDREL_PARSE_DEFAULT, DENDREL_PARSE_NO_NS | DENDREL_PARSE_TEXT_RUNS}) {
      Tree expected(parse(utf8, flags));
      GError *error = nullptr;
      Tree tree(dendrel_parse_data(bytes.data(), static_cast<gssize>(bytes.size()), flags, &error));
      ASSERT_TRUE(tree) << error->message;
      EXPECT_EQ(difference(tree.get(), expected.get()), "");
      std::string path = temp_file(bytes);
      Tree loaded(dendrel_load_file_full(path.c_str(), flags, &error));
      ASSERT_TRUE(loaded) << error->message;
      EXPECT_EQ(difference(loaded.get(), expected.get()), "");
      g_unlink(path.c_str());
    }
    // The string parser keeps expat's own set of encodings.
    if (encoding.rfind("ISO-2022", 0) != 0) {
      Tree specified(dendrel_parse_string(bytes.c_str()));
      EXPECT_FALSE(specified);
    }
  }
}

// Byte-order marks and layouts of UTF-32, and GB18030's four-byte forms.
TEST(Encodings, Utf32AndFourByteForms) {
  std::string utf8 = "<a>\xc3\xa9 \xf0\x9f\x98\x80 \xe4\xb8\xad</a>";
  Tree expected(dendrel_parse_string(utf8.c_str()));
  struct Case {
    const char *encoding;
    const char *mark;
    std::size_t mark_length;
  } cases[] = {
      {"UTF-32BE", "\x00\x00\xfe\xff", 4}, {"UTF-32LE", "\xff\xfe\x00\x00", 4},
      {"UTF-32BE", "", 0},                 {"UTF-32LE", "", 0},
      {"GB18030", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + (c.mark_length ? " with a mark" : ""));
    std::string declared = std::string("<?xml version='1.0' encoding='") +
                           (c.mark_length ? "UTF-32" : c.encoding) + "'?>" + utf8;
    bool ok = false;
    std::string bytes = std::string(c.mark, c.mark_length) + convert(declared, c.encoding, &ok);
    ASSERT_TRUE(ok);
    GError *error = nullptr;
    Tree tree(dendrel_parse_data(bytes.data(), static_cast<gssize>(bytes.size()),
                                 DENDREL_PARSE_DEFAULT, &error));
    ASSERT_TRUE(tree) << error->message;
    EXPECT_EQ(difference(tree.get(), expected.get()), "");
  }
}

TEST(Encodings, ErrorsStandInTheDocumentsOwnLinesAndColumns) {
  struct Case {
    std::string bytes;
    DendrelError code;
    const char *message;
  } cases[] = {
      // 0x82 0x3C is no Shift_JIS character: line 3, after " ok " and one
      // two-byte character.
      {"<?xml version='1.0' encoding='Shift_JIS'?>\n<a>\n ok \x93\xfa\x82<</a>",
       DENDREL_ERROR_ENCODING, "3:6: bytes that are no character of the encoding Shift_JIS"},
      // Line ends inside the encoding pseudo-attribute count as line ends.
      {"<?xml version='1.0' encoding\r\r\r='Shift_JIS'?>\r\n<a>\n ok \x82<</a>",
       DENDREL_ERROR_ENCODING, "6:5: bytes that are no character of the encoding Shift_JIS"},
      {"<?xml version='1.0' encoding='EUC-JP'?>\r\n<a>\xa4", DENDREL_ERROR_ENCODING,
       "2:4: the document ends inside a character of the encoding EUC-JP"},
      // Nor are they lost to expat when the pseudo-attribute is blanked.
      {"<?xml version='1.0' encoding\r\r\r='Shift_JIS'?>\r\n<a>\n ok </b>",
       DENDREL_ERROR_MALFORMED, "6:7: mismatched tag"},
      // A syntax error after conversion: columns in characters.
      {"<?xml version='1.0' encoding='windows-1252'?>\n<a>\xe9\xe9<b></a>", DENDREL_ERROR_MALFORMED,
       "2:11: mismatched tag"},
      {"<?xml version='1.0' encoding='x-no-such'?><a/>", DENDREL_ERROR_ENCODING,
       "1:31: unknown encoding"},
      // A declaration spaced with a form feed is no declaration to convert
      // by: expat stops at the form feed, the document's first fault, before
      // any byte that is no Shift_JIS character.
      {"<?xml version='1.0'\fencoding='Shift_JIS'?>\n<a>\x82\xa0 \xff\xff</a>",
       DENDREL_ERROR_MALFORMED, "1:20: not well-formed (invalid token)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    GError *error = nullptr;
    EXPECT_EQ(dendrel_parse_data(c.bytes.data(), static_cast<gssize>(c.bytes.size()),
                                 DENDREL_PARSE_DEFAULT, &error),
              nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, DENDREL_ERROR, c.code)) << error->message;
    EXPECT_STREQ(error->message, c.message);
    g_clear_error(&error);
    std::string path = temp_file(c.bytes);
    EXPECT_EQ(dendrel_load_file_full(path.c_str(), DENDREL_PARSE_NO_NS, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::string(error->message), path + ":" + c.message);
    g_clear_error(&error);
    g_unlink(path.c_str());
  }
}

}  // namespace

// ISO-8859-1 is read as XML defines it: ª, µ and º are letters of no name
// (expat's own table for it takes them, its UTF-8 tables and XML do not),
// and a text longer than expat's conversion buffer stays one piece. The
// plain readers keep expat's verdict.
TEST(Encodings, Latin1NamesAndLongTextsAsXmlDefinesThem) {
  const std::string declaration = "<?xml version='1.0' encoding='ISO-8859-1'?>";
  const struct {
    std::string body;
    const char *message;
  } refused[] = {
      {"<\xaa/>", "1:45: not well-formed (invalid token)"},
      {"<r a\xb5='1'/>", "1:48: not well-formed (invalid token)"},
      {"<r>\n<x\xba/></r>", "2:3: not well-formed (invalid token)"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.body);
    for (DendrelParseFlags flags : {DENDREL_PARSE_DEFAULT, DENDREL_PARSE_NO_NS}) {
      GError *error = nullptr;
      std::string document = declaration + c.body;
      EXPECT_EQ(dendrel_parse_data(document.data(), static_cast<gssize>(document.size()), flags,
                                   &error),
                nullptr);
      ASSERT_TRUE(g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_MALFORMED));
      EXPECT_STREQ(error->message, c.message);
      g_clear_error(&error);
    }
    Tree plain(dendrel_parse_string_no_ns((declaration + c.body).c_str()));
    EXPECT_TRUE(plain);
  }
  // As text they are characters like any other.
  Tree text(parse(declaration + "<r a='\xaa'>\xb5\xba</r>", DENDREL_PARSE_DEFAULT));
  ASSERT_TRUE(text);
  EXPECT_STREQ(text->text, "\xc2\xb5\xc2\xba");
  std::string words;
  for (int i = 0; i < 400; ++i) words += "mot\xe9 ";
  Tree long_text(parse(declaration + "<r>" + words + "</r>", DENDREL_PARSE_DEFAULT));
  ASSERT_TRUE(long_text);
  EXPECT_EQ(std::string(long_text->text).find('\n'), std::string::npos);
  // What the full reader accepts, the checked writer writes.
  EXPECT_EQ(dendrel_test::written(text.get()), "<r a=\"\xc2\xaa\">\xc2\xb5\xc2\xba</r>");
}
