// The checked writer: every tree a reader gives is written so that the same
// reader gives it back, in every field; what cannot be written that way is
// refused with the node's path.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "dendrel.h"
#include "support/corpus.h"
#include "support/file_contents.h"
#include "support/tree_compare.h"

namespace {

using dendrel_test::difference;
using dendrel_test::parse;
using dendrel_test::Tree;
using dendrel_test::written;

struct Layout {
  DendrelWriteFlags flags;
  int indent;
};
const Layout kLayouts[] = {
    {DENDREL_WRITE_DEFAULT, 2},
    {DENDREL_WRITE_COMPACT | DENDREL_WRITE_SELF_CLOSE, 0},
    {DENDREL_WRITE_DECLARATION | DENDREL_WRITE_SELF_CLOSE, -1},
    {DENDREL_WRITE_DEFAULT, 0},
};

const DendrelParseFlags kReadings[] = {
    DENDREL_PARSE_DEFAULT,
    DENDREL_PARSE_NO_NS,
    DENDREL_PARSE_DEFAULT | DENDREL_PARSE_TEXT_RUNS,
    DENDREL_PARSE_NO_NS | DENDREL_PARSE_TEXT_RUNS,
};

std::vector<std::string> documents() {
  if (corpus_dir().empty()) return {};
  std::vector<std::string> paths = files_below(corpus_dir(), ".xml");
  std::vector<std::string> seeds = files_below(DENDREL_SOURCE_DIR "/fuzz/seeds", ".xml");
  paths.insert(paths.end(), seeds.begin(), seeds.end());
  return paths;
}

// The property: whatever a reader accepts, in either mode and text model,
// written in any layout, is read back by that reader as the same tree, and
// the text is namespace-well-formed wherever the document was. Refused are
// only plain-mode trees of documents that break the namespace rules in ways
// no text can keep, and trees of whole runs written for the default model.
TEST(CheckedWriterCorpus, EveryTreeReadsBackTheSame) {
  std::vector<std::string> paths = documents();
  if (paths.empty()) GTEST_SKIP() << kNoCorpus;
  std::size_t checked[2] = {0, 0};  // namespace mode, plain mode
  std::size_t refused = 0;
  for (const std::string &path : paths) {
    std::string document = file_contents(path);
    Tree namespaced(parse(document, DENDREL_PARSE_DEFAULT));
    for (DendrelParseFlags reading : kReadings) {
      Tree tree(parse(document, reading));
      if (!tree) continue;
      bool plain = reading & DENDREL_PARSE_NO_NS;
      for (const Layout &layout : kLayouts) {
        // A tree of whole runs is also written for a reader of whole runs,
        // every second layout, with references where the other has CDATA.
        DendrelWriteFlags flags = layout.flags;
        if ((reading & DENDREL_PARSE_TEXT_RUNS) && (&layout - kLayouts) % 2)
          flags = flags | DENDREL_WRITE_TEXT_RUNS;
        SCOPED_TRACE(path + " reading " + std::to_string(reading) + " layout " +
                     std::to_string(flags) + "/" + std::to_string(layout.indent));
        GError *error = nullptr;
        std::string text = written(tree.get(), flags, layout.indent, &error);
        bool may_refuse = (plain && !namespaced) || ((reading & DENDREL_PARSE_TEXT_RUNS) &&
                                                     !(flags & DENDREL_WRITE_TEXT_RUNS));
        if (error && may_refuse &&
            g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_UNWRITABLE)) {
          g_clear_error(&error);
          ++refused;
          continue;
        }
        ASSERT_EQ(error, nullptr) << error->message;
        Tree back(parse(text, reading));
        ASSERT_TRUE(back) << text;
        ASSERT_EQ(difference(tree.get(), back.get()), "") << text;
        if (!plain || namespaced) {
          Tree strict(parse(text, DENDREL_PARSE_DEFAULT));
          ASSERT_TRUE(strict) << "not namespace-well-formed:\n" << text;
        }
        ++checked[plain];
      }
    }
  }
  std::cout << "round trips checked: " << checked[0] << " in namespace mode, " << checked[1]
            << " in plain mode; " << refused << " refused\n";
  EXPECT_GT(checked[0], 8000u);
  EXPECT_GT(checked[1], 8000u);
}

// What dendrel_get_xml() writes, character for character, except what would
// not read back.
bool differs_with_reason(const DendrelNode *top) {
  std::vector<const DendrelNode *> pending{top};
  while (!pending.empty()) {
    const DendrelNode *node = pending.back();
    pending.pop_back();
    // A line that holds & or < beside other characters is a CDATA section.
    if (node->text) {
      gchar **lines = g_strsplit(node->text, "\n", -1);
      bool cdata = false;
      for (gchar **line = lines; *line && !cdata; ++line)
        cdata = std::strlen(*line) > 1 && std::strpbrk(*line, "&<");
      g_strfreev(lines);
      if (cdata) return true;
    }
    for (const char *p = node->text; p && *p; ++p) {
      auto c = static_cast<unsigned char>(*p);
      bool after_brackets = p - node->text >= 2 && p[-1] == ']' && p[-2] == ']';
      if ((c == '>' && !after_brackets) || c == '\'' || c == '"' || c == '\r' || c == 0x7f ||
          (c == 0xc2 && static_cast<unsigned char>(p[1]) >= 0x80 &&
           static_cast<unsigned char>(p[1]) <= 0x9f && static_cast<unsigned char>(p[1]) != 0x85))
        return true;
    }
    for (const GList *link = node->attributes; link; link = link->next) {
      auto *attribute = static_cast<const DendrelAttribute *>(link->data);
      if (std::strpbrk(attribute->value, "\t\n\r")) return true;
    }
    for (const GList *link = node->children; link; link = link->next)
      pending.push_back(static_cast<const DendrelNode *>(link->data));
  }
  return false;
}

TEST(CheckedWriterCorpus, PlainTreesGiveTheBytesOfGetXml) {
  std::vector<std::string> paths = documents();
  if (paths.empty()) GTEST_SKIP() << kNoCorpus;
  std::size_t same = 0, different = 0;
  for (const std::string &path : paths) {
    SCOPED_TRACE(path);
    std::string document = file_contents(path);
    Tree tree(parse(document, DENDREL_PARSE_NO_NS));
    if (!tree) continue;
    GError *error = nullptr;
    std::string text = written(tree.get(), DENDREL_WRITE_DEFAULT, 2, &error);
    if (error) {  // only where the namespace rules are broken
      EXPECT_FALSE(Tree(parse(document, DENDREL_PARSE_DEFAULT))) << error->message;
      g_clear_error(&error);
      continue;
    }
    char *expected = dendrel_get_xml(tree.get());
    if (text == expected) {
      ++same;
    } else {
      ++different;
      EXPECT_TRUE(differs_with_reason(tree.get())) << text << "\nvs\n" << expected;
    }
    g_free(expected);
  }
  EXPECT_GT(same, 1000u);
  std::cout << same << " trees written byte for byte as dendrel_get_xml, " << different
            << " where those bytes would not read back\n";
}

// ---- Layout --------------------------------------------------------------

TEST(CheckedWriter, LayoutFollowsFlagsAndIndent) {
  Tree tree(dendrel_parse_string_no_ns("<a><b><c/></b><d>t</d></a>"));
  struct Case {
    DendrelWriteFlags flags;
    int indent;
    const char *expected;
  } cases[] = {
      {DENDREL_WRITE_DEFAULT, 2, "<a>\n  <b>\n    <c></c>\n  </b>\n  <d>t</d>\n</a>\n"},
      {DENDREL_WRITE_DEFAULT, 16,
       "<a>\n                <b>\n                                <c></c>\n                "
       "</b>\n                <d>t</d>\n</a>\n"},
      {DENDREL_WRITE_DEFAULT, -1, "<a>\n\t<b>\n\t\t<c></c>\n\t</b>\n\t<d>t</d>\n</a>\n"},
      {DENDREL_WRITE_SELF_CLOSE, 1, "<a>\n <b>\n  <c/>\n </b>\n <d>t</d>\n</a>\n"},
      {DENDREL_WRITE_COMPACT, 8, "<a><b><c></c></b><d>t</d></a>"},
      {DENDREL_WRITE_DECLARATION | DENDREL_WRITE_COMPACT | DENDREL_WRITE_SELF_CLOSE, 2,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><b><c/></b><d>t</d></a>"},
  };
  for (const Case &c : cases) {
    gsize length = 0;
    char *text = dendrel_write_string(tree.get(), c.flags, c.indent, &length, nullptr);
    EXPECT_STREQ(text, c.expected);
    EXPECT_EQ(length, std::strlen(c.expected));
    g_free(text);
  }
  // Any node is written as a top, indented from itself.
  auto *b = static_cast<DendrelNode *>(tree->children->data);
  EXPECT_EQ(written(b), "<b>\n  <c></c>\n</b>\n");
  EXPECT_NE(written(tree.get(), DENDREL_WRITE_SELF_CLOSE, 2).find("\n  <d>t</d>\n"), std::string::npos);
}

TEST(CheckedWriter, ArgumentsOutOfRange) {
  Tree tree(dendrel_parse_string("<a/>"));
  for (int indent : {-2, 17, 1000}) {
    GError *error = nullptr;
    gsize length = 99;
    EXPECT_EQ(dendrel_write_string(tree.get(), DENDREL_WRITE_DEFAULT, indent, &length, &error),
              nullptr);
    EXPECT_EQ(length, 0u);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT));
    g_error_free(error);
  }
  GError *error = nullptr;
  EXPECT_EQ(dendrel_write_string(nullptr, DENDREL_WRITE_DEFAULT, 2, nullptr, &error), nullptr);
  EXPECT_TRUE(g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT));
  g_clear_error(&error);
  EXPECT_FALSE(dendrel_write_file(tree.get(), nullptr, DENDREL_WRITE_DEFAULT, 2, &error));
  EXPECT_TRUE(g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT));
  g_clear_error(&error);
}

// expat takes a DTD's default xmlns:7z although 7z is no NCName; written
// out, the declaration would not read back, so the write is refused, in
// both modes and read faithfully or not.
TEST(CheckedWriter, ADefaultDeclarationOfAPrefixThatIsNoNameIsRefused) {
  const char doc[] =
      "<!DOCTYPE r [<!ATTLIST e xmlns:7z CDATA #FIXED 'urn:z'>]><r><e/></r>";
  for (DendrelParseFlags flags : {DENDREL_PARSE_DEFAULT, DENDREL_PARSE_NO_NS,
                                  DENDREL_PARSE_FAITHFUL}) {
    Tree tree(dendrel_parse_data(doc, -1, flags, nullptr));
    ASSERT_TRUE(tree.get()) << flags;
    GError *error = nullptr;
    EXPECT_EQ(dendrel_write_string(tree.get(), DENDREL_WRITE_DEFAULT, -1, nullptr, &error),
              nullptr)
        << flags;
    EXPECT_TRUE(g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_UNWRITABLE)) << flags;
    g_clear_error(&error);
  }
}

// A scope stands for declarations above the top: used, they are declared
// on it as an ancestor's are, and judged there; unused, they cost nothing.
TEST(CheckedWriter, ScopeAroundTheTop) {
  Tree whole(parse("<r xmlns:p='urn:p'><a p:x='1'><p:b/></a></r>", DENDREL_PARSE_DEFAULT));
  DendrelNode *in_place = dendrel_find_tag(whole.get(), "a");
  Tree alone(dendrel_copy_tree(in_place));
  const char *const scope[] = {"", "urn:d", "p", "urn:p", nullptr};
  char *want = dendrel_write_string(in_place, DENDREL_WRITE_DEFAULT, 2, nullptr, nullptr);
  char *got = dendrel_write_string_scoped(alone.get(), scope, DENDREL_WRITE_DEFAULT, 2, nullptr,
                                          nullptr);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, want);
  g_free(got);
  g_free(want);
  const char *const none[] = {nullptr};
  char *plain = dendrel_write_string(alone.get(), DENDREL_WRITE_DEFAULT, 2, nullptr, nullptr);
  for (const char *const *empty : {static_cast<const char *const *>(nullptr), none}) {
    char *text = dendrel_write_string_scoped(alone.get(), empty, DENDREL_WRITE_DEFAULT, 2,
                                             nullptr, nullptr);
    EXPECT_STREQ(text, plain);
    g_free(text);
  }
  g_free(plain);

  const char kXml[] = "http://www.w3.org/XML/1998/namespace";
  const char kXmlns[] = "http://www.w3.org/2000/xmlns/";
  const struct {
    std::vector<const char *> scope;
    DendrelWriteFlags flags;
    int code;  // -1: written
  } cases[] = {
      {{"q", "urn:q", "a b", "urn:unused", "xmlns", "urn:unused"}, DENDREL_WRITE_DEFAULT, -1},
      {{"", "", "xml", kXml}, DENDREL_WRITE_DEFAULT, -1},
      {{"p a", "urn:p"}, DENDREL_WRITE_DEFAULT, DENDREL_ERROR_UNWRITABLE},
      {{"xmlns", "urn:p"}, DENDREL_WRITE_DEFAULT, DENDREL_ERROR_UNWRITABLE},
      {{"p", "", "q", kXmlns}, DENDREL_WRITE_DEFAULT, -1},
      {{"xml", "urn:p", "p", "urn:p"}, DENDREL_WRITE_DEFAULT, -1},
      {{"p"}, DENDREL_WRITE_DEFAULT, DENDREL_ERROR_INVALID_ARGUMENT},
      {{"p", "urn:p"}, DENDREL_WRITE_FAITHFUL, DENDREL_ERROR_INVALID_ARGUMENT},
  };
  for (const auto &c : cases) {
    std::vector<const char *> pairs = c.scope;
    pairs.push_back(nullptr);
    std::string label = c.scope[0] + std::string(" ") + (c.scope.size() > 1 ? c.scope[1] : "");
    GError *error = nullptr;
    gsize length = 99;
    char *text =
        dendrel_write_string_scoped(alone.get(), pairs.data(), c.flags, 2, &length, &error);
    if (c.code < 0) {
      EXPECT_NE(text, nullptr) << label << ": " << (error ? error->message : "");
      // What is written reads back as the tree.
      Tree back(text ? dendrel_parse_string(text) : nullptr);
      EXPECT_EQ(difference(back.get(), alone.get()), "") << label;
    } else {
      EXPECT_EQ(text, nullptr) << label;
      EXPECT_EQ(length, 0u) << label;
      EXPECT_TRUE(g_error_matches(error, DENDREL_ERROR, c.code)) << label;
    }
    g_free(text);
    g_clear_error(&error);
  }
}

// ---- Fidelity ------------------------------------------------------------

// Tab, line feed and carriage return survive in values (a parser turns
// literal ones into spaces), and carriage return in text (a parser turns it
// into a line feed).
TEST(CheckedWriter, WhiteSpaceInValuesAndTextSurvives) {
  struct Case {
    const char *value, *written_value;
  } cases[] = {
      {"x\ty", "x&#x9;y"},        {"x\ny", "x&#xa;y"},  {"x\ry", "x&#xd;y"},
      {"\r\n", "&#xd;&#xa;"},     {" a  b ", " a  b "}, {"<&>\"'", "&lt;&amp;&gt;&quot;&apos;"},
      {"\xc2\x80\xc2\x85", "&#x80;\xc2\x85"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    Tree tree(dendrel_create_node());
    dendrel_set_name(tree.get(), "a");
    dendrel_add_attribute(tree.get(), "v", c.value);
    std::string text = written(tree.get());
    EXPECT_EQ(text, std::string("<a v=\"") + c.written_value + "\"></a>");
    for (DendrelParseFlags reading : {DENDREL_PARSE_DEFAULT, DENDREL_PARSE_NO_NS}) {
      Tree back(parse(text, reading));
      ASSERT_TRUE(back);
      EXPECT_STREQ(dendrel_get_attribute_value(back.get(), "v"), c.value);
    }
  }
  // A line with & or < beside other characters comes back whole in both
  // text models as a CDATA section; one that is the character alone, as a
  // reference.
  struct TextCase {
    const char *document;
    DendrelParseFlags reading;
    const char *expected;
  } texts[] = {
      {"<a>Nails &amp; screws</a>", DENDREL_PARSE_TEXT_RUNS, "<a><![CDATA[Nails & screws]]></a>"},
      {"<a>Nails &amp; screws</a>", DENDREL_PARSE_DEFAULT, "<a>Nails\n&amp;\nscrews</a>"},
      {"<a><![CDATA[<b>\n  x]]></a>", DENDREL_PARSE_DEFAULT, "<a><![CDATA[<b>]]>\nx</a>"},
      {"<a><![CDATA[<b>\n  x]]></a>", DENDREL_PARSE_TEXT_RUNS, "<a><![CDATA[<b>]]>\n  x</a>"},
  };
  for (const TextCase &c : texts) {
    SCOPED_TRACE(c.document);
    Tree tree(parse(c.document, c.reading));
    std::string text = written(tree.get());
    EXPECT_EQ(text, c.expected);
    Tree back(parse(text, c.reading));
    EXPECT_EQ(difference(tree.get(), back.get()), "");
  }
  // For a reader of whole runs, references serve, wherever they stand.
  const char *const for_runs[][2] = {
      {"<a>Nails &amp; screws</a>", "<a>Nails &amp; screws</a>"},
      {"<a><![CDATA[<b>\n  x]]> &lt;c&gt;</a>", "<a>&lt;b>\n  x &lt;c></a>"},
  };
  for (const auto &c : for_runs) {
    SCOPED_TRACE(c[0]);
    Tree tree(parse(c[0], DENDREL_PARSE_TEXT_RUNS));
    std::string text = written(tree.get(), DENDREL_WRITE_TEXT_RUNS);
    EXPECT_EQ(text, c[1]);
    Tree back(parse(text, DENDREL_PARSE_TEXT_RUNS));
    EXPECT_EQ(difference(tree.get(), back.get()), "");
  }
  // What only a reader of whole runs gives back is refused for the other.
  Tree tree(parse("<a>x&#13;y &amp; it's a>b ]]&gt;</a>", DENDREL_PARSE_TEXT_RUNS));
  EXPECT_STREQ(tree->text, "x\ry & it's a>b ]]>");
  std::string text = written(tree.get(), DENDREL_WRITE_TEXT_RUNS);
  EXPECT_EQ(text, "<a>x&#xd;y &amp; it's a>b ]]&gt;</a>");
  Tree back(parse(text, DENDREL_PARSE_TEXT_RUNS));
  EXPECT_STREQ(back->text, tree->text);
  GError *error = nullptr;
  EXPECT_EQ(written(tree.get(), DENDREL_WRITE_DEFAULT, 2, &error), "");
  EXPECT_TRUE(g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_UNWRITABLE));
  g_clear_error(&error);
}

// What each text model makes of a text it reads: the default one trims each
// line and drops the blank ones (expat's pieces are at most a line), the
// other trims the whole.
std::string read_back_as(const std::string &text, bool whole_runs) {
  const char *blanks = whole_runs ? " \t\n\r" : " \t\r";
  std::string out;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t to = whole_runs ? text.size() : std::min(text.find('\n', from), text.size());
    std::string line = text.substr(from, to - from);
    std::size_t first = line.find_first_not_of(blanks);
    if (first != std::string::npos) {
      if (!out.empty()) out += '\n';
      out += line.substr(first, line.find_last_not_of(blanks) - first + 1);
    }
    from = to + 1;
  }
  return out;
}

// Writes text as the text of a node and reads it back in the model flags are
// for: true with *back set, or false when the writer refused it.
bool write_and_read_text(const std::string &text, DendrelWriteFlags flags, std::string *out,
                         std::string *back) {
  Tree tree(dendrel_create_node());
  dendrel_set_name(tree.get(), "t");
  dendrel_set_text(tree.get(), text.c_str());
  GError *error = nullptr;
  *out = written(tree.get(), flags, 2, &error);
  if (error) {
    EXPECT_TRUE(g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_UNWRITABLE));
    g_clear_error(&error);
    return false;
  }
  bool runs = flags & DENDREL_WRITE_TEXT_RUNS;
  Tree read(parse(*out, runs ? DENDREL_PARSE_NO_NS | DENDREL_PARSE_TEXT_RUNS
                             : DENDREL_PARSE_NO_NS));
  EXPECT_TRUE(read) << *out;
  *back = read && read->text ? read->text : "";
  return true;
}

// In the default text model every reference, CDATA section and ']' in one
// starts a piece, and a carriage return is a line end: what no form gives
// back whole is refused, never written to come back changed.
TEST(CheckedWriter, DefaultTextModelGetsItsTextBackOrARefusal) {
  struct Case {
    const char *text;
    const char *written;  // null: refused
  } cases[] = {
      {"a<b", "<t><![CDATA[a<b]]></t>"},
      {"]a<b", "<t><![CDATA[]a<b]]></t>"},
      {" ]a&b", "<t><![CDATA[ ]a&b]]></t>"},
      {"&", "<t>&amp;</t>"},
      {"x\n <\ny", "<t>x\n &lt;\ny</t>"},
      {"a]b>c", "<t>a]b>c</t>"},
      {"a]]\n>b", "<t>a]]\n>b</t>"},
      {"a\r\nb", "<t>a&#xd;\nb</t>"},  // trimmed with the line's other blanks
      {"a&b \r\nc", "<t><![CDATA[a&b \r]]>\nc</t>"},
      {"\r a&b", "<t><![CDATA[\r a&b]]></t>"},
      {"a<b]c", nullptr},
      {"a]]>b", nullptr},
      {"a&b]]>c", nullptr},
      {"]]>", nullptr},
      {"a\rb", nullptr},
      {"a \r b", nullptr},
      {"a<\rb", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    std::string out, back;
    bool was_written = write_and_read_text(c.text, DENDREL_WRITE_DEFAULT, &out, &back);
    ASSERT_EQ(was_written, c.written != nullptr) << out;
    if (was_written) {
      EXPECT_EQ(out, c.written);
      EXPECT_EQ(back, read_back_as(c.text, false));
    }
    // A reader of whole runs gets every one of them back.
    ASSERT_TRUE(write_and_read_text(c.text, DENDREL_WRITE_TEXT_RUNS, &out, &back));
    EXPECT_EQ(back, read_back_as(c.text, true)) << out;
  }
  GError *error = nullptr;
  Tree tree(dendrel_create_node());
  dendrel_set_name(tree.get(), "t");
  dendrel_set_text(tree.get(), "ok\na<b]c");
  EXPECT_EQ(written(tree.get(), DENDREL_WRITE_DEFAULT, 2, &error), "");
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error->message,
               "/t: the text holds \"]]>\", or ']' beside '&' or '<', on line 2, which the "
               "default text model reads back in pieces");
  g_clear_error(&error);
}

// Random texts of the characters that need care, against the models above:
// each one is written to come back as the model says, or refused, and a
// reader of whole runs gets every one of them back.
TEST(CheckedWriter, RandomTextsComeBackAsTheModelSays) {
  const char kAlphabet[] = {'a', 'b', ' ', '\t', '\n', '\r', '&', '<', '>', ']'};
  GRand *random = g_rand_new_with_seed(18);
  std::size_t refused = 0, rounds = 20000;
  for (std::size_t round = 0; round < rounds; ++round) {
    std::string text;
    for (gint32 n = g_rand_int_range(random, 0, 12); n > 0; --n)
      text += kAlphabet[g_rand_int_range(random, 0, sizeof kAlphabet)];
    SCOPED_TRACE(testing::PrintToString(text));
    std::string out, back;
    if (write_and_read_text(text, DENDREL_WRITE_DEFAULT, &out, &back)) {
      ASSERT_EQ(back, read_back_as(text, false)) << out;
    } else {
      ++refused;
    }
    ASSERT_TRUE(write_and_read_text(text, DENDREL_WRITE_TEXT_RUNS, &out, &back));
    ASSERT_EQ(back, read_back_as(text, true)) << out;
  }
  g_rand_free(random);
  // Most such texts have a form; the refusals are not all of them.
  EXPECT_LT(refused, rounds / 2);
}

// The scan of a text looks at several bytes at once, in blocks whose
// edges fall anywhere: each character that needs care, at every place of
// texts of every length up to past two blocks, is written as it must be or
// refused, in both writing modes.
TEST(CheckedWriter, EveryCharacterAtEveryPlaceOfAText) {
  struct Piece {
    const char *bytes;
    bool refused;          // in both models
    bool refused_between;  // in the default model, between two characters
  } pieces[] = {
      {"&", false, false},        {"<", false, false},         {">", false, false},
      {"]]>", false, true},       {"\r", false, true},         {"\t", false, false},
      {"\n", false, false},       {"\x7f", false, false},       {"\x01", true, true},
      {"\x1f", true, true},       {"\xc3\xa9", false, false},  {"\xc2\x80", false, false},
      {"\xff", true, true},       {"\xef\xbf\xbe", true, true}, {"\xe2\x82", true, true},
  };
  for (const Piece &piece : pieces) {
    for (std::size_t length = 0; length <= 40; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text = std::string(at, 'a') + piece.bytes + std::string(length - at, 'b');
        SCOPED_TRACE(testing::PrintToString(text));
        for (DendrelWriteFlags flags : {DENDREL_WRITE_DEFAULT, DENDREL_WRITE_TEXT_RUNS}) {
          bool runs = flags & DENDREL_WRITE_TEXT_RUNS;
          bool between = at > 0 && at < length;
          bool refused = piece.refused || (!runs && piece.refused_between &&
                                           (between || piece.bytes[0] == ']'));
          std::string out, back;
          ASSERT_EQ(write_and_read_text(text, flags, &out, &back), !refused) << out;
          if (!refused) {
            ASSERT_EQ(back, read_back_as(text, runs)) << out;
          }
        }
      }
    }
  }
}

// Each line with & or < is looked at once, however many follow it: a
// quadratic scan of this text would outlast the bound by far.
TEST(CheckedWriter, ManyLinesWithMarkupStayLinear) {
  std::size_t lines = std::getenv("DENDREL_QUICK") ? 200000 : 2000000;
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) text += "a & b > c\n";
  text += "end";
  Tree tree(dendrel_create_node());
  dendrel_set_name(tree.get(), "t");
  dendrel_set_text(tree.get(), text.c_str());
  auto start = std::chrono::steady_clock::now();
  std::string out = written(tree.get());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 60.0);  // generous: bounds runaway work, not speed
  EXPECT_EQ(out.size(), 3 + lines * std::strlen("<![CDATA[a & b > c]]>\n") + 3 + 4);
  Tree back(parse(out, DENDREL_PARSE_NO_NS));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, text);
  // A carriage return among many blanks is looked at once with all of them.
  std::string blanks = "a" + std::string(lines, ' ') + "\r" + std::string(lines, ' ') + "\r";
  dendrel_set_text(tree.get(), blanks.c_str());
  start = std::chrono::steady_clock::now();
  out = written(tree.get());
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 60.0);
  EXPECT_EQ(out.size(), 3 + blanks.size() + 8 + 4);
}

// ---- Namespaces ----------------------------------------------------------

TEST(CheckedWriter, NamespacesReadBackTheSame) {
  struct Case {
    const char *document, *expected;
  } cases[] = {
      // The document's own prefix on elements: an element without a
      // namespace below it needs no undeclaring.
      {"<x:a xmlns:x='urn:x'><b/></x:a>", "<x:a xmlns:x=\"urn:x\">\n  <b></b>\n</x:a>\n"},
      {"<xsl:stylesheet xmlns:xsl='urn:xsl' xmlns='urn:h'><xsl:template><p/></xsl:template>"
       "</xsl:stylesheet>",
       "<xsl:stylesheet xmlns:xsl=\"urn:xsl\" xmlns=\"urn:h\">\n  <xsl:template>\n"
       "    <p></p>\n  </xsl:template>\n</xsl:stylesheet>\n"},
      // An element without a namespace below a default one.
      {"<a xmlns='urn:x'><b xmlns=''/></a>", "<a xmlns=\"urn:x\">\n  <b xmlns=\"\"></b>\n</a>\n"},
      // Two prefixes for one URI: the innermost binding; a prefix bound
      // again further in to another URI is no longer the outer one's.
      {"<p:a xmlns:p='urn:1' xmlns:q='urn:1'><p:b xmlns:q='urn:2'><p:c/></p:b></p:a>",
       "<q:a xmlns:p=\"urn:1\" xmlns:q=\"urn:1\">\n  <p:b xmlns:q=\"urn:2\">\n"
       "    <p:c></p:c>\n  </p:b>\n</q:a>\n"},
      // The XML namespace: always xml:, never declared.
      {"<p xml:lang='en'>hi</p>", "<p xml:lang=\"en\">hi</p>"},
      {"<a xmlns='urn:a'><xml:b/></a>", "<a xmlns=\"urn:a\">\n  <xml:b></xml:b>\n</a>\n"},
      // The document's own prefixes, declared on the top.
      {"<svg xmlns='urn:svg' xmlns:xlink='urn:xlink'><g><use xlink:href='#a'/></g></svg>",
       "<svg xmlns=\"urn:svg\" xmlns:xlink=\"urn:xlink\">\n  <g>\n    <use xlink:href=\"#a\">"
       "</use>\n  </g>\n</svg>\n"},
      // Declarations stay on the element that made them.
      {"<r><a xmlns:p='urn:1' p:x='1'/><b xmlns:p='urn:2' p:y='2'/></r>",
       "<r>\n  <a xmlns:p=\"urn:1\" p:x=\"1\"></a>\n  <b xmlns:p=\"urn:2\" p:y=\"2\"></b>\n"
       "</r>\n"},
      // A URI in a name; the separator inside a URI.
      {"<a xmlns:p='urn:a*b' p:x='1'/>", "<a xmlns:p=\"urn:a*b\" p:x=\"1\"></a>"},
      // A plain-mode tree keeps its declarations, and an undeclared prefix,
      // as they are; xml may be bound to its own namespace.
      {"<p:a xmlns:xml='http://www.w3.org/XML/1998/namespace'><q:b/></p:a>", nullptr},
      // Back to the default namespace further down.
      {"<a xmlns='urn:1'><b xmlns='urn:2'><c xmlns='urn:1'/></b></a>",
       "<a xmlns=\"urn:1\">\n  <b xmlns=\"urn:2\">\n    <c xmlns=\"urn:1\"></c>\n  </b>\n</a>\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.document);
    if (!c.expected) {
      Tree tree(dendrel_parse_string_no_ns(c.document));
      std::string text = written(tree.get());
      EXPECT_EQ(text, "<p:a xmlns:xml=\"http://www.w3.org/XML/1998/namespace\">\n  <q:b></q:b>\n"
                      "</p:a>\n");
      EXPECT_EQ(difference(tree.get(), Tree(parse(text, DENDREL_PARSE_NO_NS)).get()), "");
      continue;
    }
    Tree tree(dendrel_parse_string(c.document));
    ASSERT_TRUE(tree);
    std::string text = written(tree.get());
    EXPECT_EQ(text, c.expected);
    Tree back(parse(text, DENDREL_PARSE_DEFAULT));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(difference(tree.get(), back.get()), "");
  }
  // A default declaration of the tree's own that agrees with the element
  // still ends below it for a child without a namespace.
  Tree x(dendrel_create_node());
  dendrel_set_name(x.get(), "x");
  dendrel_set_namespace(x.get(), "urn:a");
  dendrel_add_attribute(x.get(), "xmlns", "urn:a");
  DendrelNode *y = dendrel_create_node();
  dendrel_set_name(y, "y");
  dendrel_add_child(x.get(), y);
  std::string text = written(x.get());
  EXPECT_EQ(text, "<x xmlns=\"urn:a\">\n  <y xmlns=\"\"></y>\n</x>\n");
  Tree back(parse(text, DENDREL_PARSE_DEFAULT));
  ASSERT_TRUE(back && back->children);
  EXPECT_EQ(static_cast<DendrelNode *>(back->children->data)->namespace_uri, nullptr);
}

// Prefixes are made up where the tree does not say which, and none that a
// name written as it is uses.
TEST(CheckedWriter, GeneratedPrefixesAvoidTheTreesOwn) {
  Tree tree(dendrel_create_node());
  dendrel_set_name(tree.get(), "ns1:a");
  dendrel_add_attribute(tree.get(), "xmlns:ns1", "urn:one");
  dendrel_add_attribute(tree.get(), "urn:two*x", "1");
  DendrelNode *child = dendrel_create_node();
  dendrel_set_name(child, "b");
  dendrel_add_attribute(child, "urn:three*y", "2");
  dendrel_add_attribute(child, "urn:two*z", "3");
  dendrel_add_child(tree.get(), child);
  EXPECT_EQ(written(tree.get()),
            "<ns1:a xmlns:ns1=\"urn:one\" ns2:x=\"1\" xmlns:ns2=\"urn:two\" "
            "xmlns:ns3=\"urn:three\">\n  <b ns3:y=\"2\" ns2:z=\"3\"></b>\n</ns1:a>\n");
  // A subtree written on its own declares what it needs, and the default
  // namespace of its top too.
  Tree doc(dendrel_parse_string("<a xmlns='urn:a' xmlns:q='urn:q'><b q:c='1'/></a>"));
  auto *b = static_cast<DendrelNode *>(doc->children->data);
  EXPECT_EQ(written(b), "<b q:c=\"1\" xmlns=\"urn:a\" xmlns:q=\"urn:q\"></b>");
}

// ---- Trees that keep their source ------------------------------------------

DendrelParseFlags faithful(DendrelParseFlags flags) {
  return static_cast<DendrelParseFlags>(flags | DENDREL_PARSE_FAITHFUL);
}

DendrelNode *nth(DendrelNode *node, guint index) {
  return static_cast<DendrelNode *>(g_list_nth_data(node->children, index));
}

// Text where it stood, comments and instructions in their places, white
// space added only among children without text between them; an edit
// writes anew what it touched, and the rest stays.
TEST(CheckedWriter, FaithfulTreesKeepWhatStandsBetweenElements) {
  struct Case {
    const char *what, *document;
    void (*edit)(DendrelNode *);
    const char *expected;
  } cases[] = {
      {"mixed content", "<p>Hello <b>big</b> world</p>", nullptr,
       "<p>Hello <b>big</b> world</p>"},
      {"comments and instructions among children",
       "<a>\n\t<!-- one --><b/>  <?pi x?>\n<c>t</c><!--two--></a>", nullptr,
       "<a>\n  <!-- one -->\n  <b></b>\n  <?pi x?>\n  <c>t</c>\n  <!--two-->\n</a>\n"},
      {"a leaf's content as written", "<a><b>  x &amp; <![CDATA[<y>]]><!--c--> </b></a>", nullptr,
       "<a>\n  <b>  x &amp; <![CDATA[<y>]]><!--c--> </b>\n</a>\n"},
      {"no white space anywhere below mixed content", "<p>t<i><u/><u/></i></p>", nullptr,
       "<p>t<i><u></u><u></u></i></p>"},
      {"preserved white space", "<a><pre xml:space='preserve'> <b/>\n</pre></a>", nullptr,
       "<a>\n  <pre xml:space=\"preserve\"> <b></b>\n</pre>\n</a>\n"},
      {"the prolog and the epilogue", "<?pi?><!DOCTYPE a [<!ATTLIST a x CDATA 'd'>]><!--c--><a/><!--e-->",
       nullptr,
       "<?pi?>\n<!DOCTYPE a [<!ATTLIST a x CDATA 'd'>]>\n<!--c-->\n<a x=\"d\"></a>\n<!--e-->\n"},
      // Edits.
      {"a new text goes first, the runs of the source go",
       "<p>Hello <b>big</b> world<!--c--></p>",
       [](DendrelNode *p) { dendrel_set_text(p, "new"); }, "<p>new<b>big</b><!--c--></p>"},
      {"a removed child takes its tail's place with it: the text goes first",
       "<p>Hello <b>big</b> world <i>x</i></p>",
       [](DendrelNode *p) { dendrel_remove_node(nth(p, 0)); },
       "<p>Hello\nworld<i>x</i></p>"},
      {"a new child after the text that follows the one before",
       "<p>Hello <b>big</b> world</p>",
       [](DendrelNode *p) {
         DendrelNode *i = dendrel_create_node();
         dendrel_set_name(i, "i");
         dendrel_add_child(p, i);
       },
       "<p>Hello <b>big</b> world<i></i></p>"},
      {"a changed attribute leaves the runs as they are", "<p>Hello <b>big</b> world</p>",
       [](DendrelNode *p) { dendrel_add_attribute(p, "class", "x"); },
       "<p class=\"x\">Hello <b>big</b> world</p>"},
      {"a child's changed text is its own", "<p>Hello <b>big</b> world</p>",
       [](DendrelNode *p) { dendrel_set_text(nth(p, 0), "small"); },
       "<p>Hello <b>small</b> world</p>"},
      {"moved children: the runs cannot stand", "<p>a<b/>b<c/>c</p>",
       [](DendrelNode *p) { dendrel_prepend_child(p, nth(p, 1)); }, "<p>a\nb\nc<c></c><b></b></p>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (DendrelParseFlags flags : kReadings) {
      SCOPED_TRACE(flags);
      Tree tree(parse(c.document, faithful(flags)));
      ASSERT_TRUE(tree);
      if (c.edit) c.edit(tree.get());
      auto write_flags = (flags & DENDREL_PARSE_TEXT_RUNS) ? DENDREL_WRITE_TEXT_RUNS
                                                           : DENDREL_WRITE_DEFAULT;
      std::string text = written(tree.get(), write_flags);
      EXPECT_EQ(text, c.expected);
      Tree back(parse(text, flags));
      ASSERT_TRUE(back) << text;
      EXPECT_EQ(difference(tree.get(), back.get()), "") << text;
    }
  }
}

// The other layouts, and parts of a tree written on their own.
TEST(CheckedWriter, FaithfulTreesInOtherLayoutsAndParts) {
  const char *document =
      "<!DOCTYPE r [<!ENTITY e 'big'>]><!--c--><r><p>Hello <b>&e;</b> world</p><q><!--k--></q>"
      "<s>  </s></r>";
  Tree tree(parse(document, faithful(DENDREL_PARSE_DEFAULT)));
  ASSERT_TRUE(tree);
  EXPECT_EQ(written(tree.get(), DENDREL_WRITE_COMPACT | DENDREL_WRITE_SELF_CLOSE, 0),
            "<!DOCTYPE r [<!ENTITY e 'big'>]><!--c--><r><p>Hello <b>&e;</b> world</p>"
            "<q><!--k--></q><s/></r>");
  EXPECT_EQ(written(tree.get(), DENDREL_WRITE_DECLARATION, -1),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE r [<!ENTITY e 'big'>]>\n"
            "<!--c-->\n<r>\n\t<p>Hello <b>&e;</b> world</p>\n\t<q><!--k--></q>\n\t<s>  </s>\n</r>\n");
  // A part goes without the DOCTYPE, so no reference to what only it
  // declares can stand: its text is written anew, as for any tree.
  EXPECT_EQ(written(nth(tree.get(), 0)), "<p>Hello\nworld<b>big</b></p>");
  Tree plain(parse("<r><p>Hello <b>x</b> world</p></r>", faithful(DENDREL_PARSE_DEFAULT)));
  EXPECT_EQ(written(nth(plain.get(), 0)), "<p>Hello <b>x</b> world</p>");
}

// Items and runs the caller changed through the faithful interface: the
// checked writer writes what the tree holds now.
TEST(CheckedWriter, FaithfulTreesWithEditedItemsAndRuns) {
  for (DendrelParseFlags flags : kReadings) {
    SCOPED_TRACE(flags);
    Tree tree(parse("<!--a--><r><!--x--><b/><p>one <i>two</i> three</p></r><!--z-->",
                    faithful(flags)));
    ASSERT_TRUE(tree);
    ASSERT_TRUE(dendrel_remove_misc(tree.get(), 0));
    ASSERT_TRUE(dendrel_add_misc(tree.get(), 1, DENDREL_MISC_PI, "go", "now"));
    ASSERT_TRUE(dendrel_add_misc(tree.get(), 2, DENDREL_MISC_COMMENT, nullptr, "end"));
    ASSERT_TRUE(dendrel_remove_document_misc(tree.get(), 1));
    ASSERT_TRUE(dendrel_add_document_misc(tree.get(), 0, DENDREL_MISC_COMMENT, nullptr, "new"));
    DendrelNode *p = nth(tree.get(), 1);
    dendrel_set_tail(nth(p, 0), " four");
    auto write_flags = (flags & DENDREL_PARSE_TEXT_RUNS) ? DENDREL_WRITE_TEXT_RUNS
                                                         : DENDREL_WRITE_DEFAULT;
    std::string text = written(tree.get(), write_flags);
    EXPECT_EQ(text,
              "<!--a-->\n<!--new-->\n<r>\n  <b></b>\n  <?go now?>\n  <p>one\nfour<i>two</i></p>\n"
              "  <!--end-->\n</r>\n");
    Tree back(parse(text, flags));
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(difference(tree.get(), back.get()), "");
    // An added item that cannot read back is refused.
    ASSERT_TRUE(dendrel_add_misc(p, 0, DENDREL_MISC_COMMENT, nullptr, "a--b"));
    GError *error = nullptr;
    EXPECT_EQ(written(tree.get(), write_flags, 2, &error), "");
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->message, "/r/p: comment \"a--b\" holds \"--\"");
    g_clear_error(&error);
  }
}

// The DOCTYPE goes with the root: what it would give back or change on
// reading is refused, as for the faithful writer.
TEST(CheckedWriter, FaithfulRootAgainstItsDoctype) {
  const char *document =
      "<!DOCTYPE a [<!ATTLIST a d CDATA 'x' t NMTOKENS #IMPLIED>]><a d='x' t='p q'/>";
  for (DendrelParseFlags flags : kReadings) {
    Tree tree(parse(document, faithful(flags)));
    ASSERT_TRUE(tree);
    EXPECT_NE(written(tree.get()), "");
    dendrel_add_attribute(tree.get(), "t", " p  q");
    GError *error = nullptr;
    EXPECT_EQ(written(tree.get(), DENDREL_WRITE_DEFAULT, 2, &error), "");
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->message,
                 "/a: attribute \"t\" has spaces that the DOCTYPE written with the document would "
                 "collapse");
    g_clear_error(&error);
    dendrel_add_attribute(tree.get(), "t", "p q");
    dendrel_remove_attribute(tree.get(), "d");
    EXPECT_EQ(written(tree.get(), DENDREL_WRITE_DEFAULT, 2, &error), "");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, DENDREL_ERROR_UNWRITABLE);
    g_clear_error(&error);
    // A part is written without the DOCTYPE: nothing comes back.
    DendrelNode *b = dendrel_create_node();
    dendrel_set_name(b, "a");
    dendrel_add_child(tree.get(), b);
    EXPECT_EQ(written(b), "<a></a>");
  }
}

// The prefixes of the document: its start tag's for a faithful tree, one
// in scope for the rest, declarations on the elements that made them.
TEST(CheckedWriter, TheDocumentsOwnPrefixes) {
  const char *document =
      "<p:a xmlns:p='urn:1' xmlns:q='urn:1'><q:b q:x='1'/><c xmlns:r='urn:2'/></p:a>";
  Tree kept(parse(document, faithful(DENDREL_PARSE_DEFAULT)));
  EXPECT_EQ(written(kept.get()),
            "<p:a xmlns:p=\"urn:1\" xmlns:q=\"urn:1\">\n  <q:b q:x=\"1\"></q:b>\n"
            "  <c xmlns:r=\"urn:2\"></c>\n</p:a>\n");
  // A part declares what it uses from above it, on its top.
  EXPECT_EQ(written(nth(kept.get(), 0)), "<q:b q:x=\"1\" xmlns:q=\"urn:1\"></q:b>");
  // A node from elsewhere in a namespace that a declaration binds, but not
  // where it is put, declares a prefix of its own.
  DendrelNode *d = dendrel_create_node();
  dendrel_set_name(d, "d");
  dendrel_set_namespace(d, "urn:2");
  dendrel_add_attribute(d, "urn:2*y", "2");
  dendrel_add_child(kept.get(), d);
  std::string text = written(kept.get());
  EXPECT_EQ(text,
            "<p:a xmlns:p=\"urn:1\" xmlns:q=\"urn:1\">\n  <q:b q:x=\"1\"></q:b>\n"
            "  <c xmlns:r=\"urn:2\"></c>\n  <d ns1:y=\"2\" xmlns:ns1=\"urn:2\" xmlns=\"urn:2\"></d>\n"
            "</p:a>\n");
  Tree back(parse(text, DENDREL_PARSE_DEFAULT));
  ASSERT_TRUE(back);
  EXPECT_EQ(difference(kept.get(), back.get()), "");
}

// ---- Refusals ------------------------------------------------------------

// A second record of a name, which dendrel_add_attribute() would replace.
void append_raw_attribute(DendrelNode *node, const char *name, const char *value) {
  auto *attribute = g_new(DendrelAttribute, 1);
  attribute->name = g_strdup(name);
  attribute->value = g_strdup(value);
  node->attributes = g_list_append(node->attributes, attribute);
}

struct Unwritable {
  const char *what;
  void (*spoil)(DendrelNode *catalog, DendrelNode *third_book);
  const char *message;
};

const Unwritable kUnwritable[] = {
    {"null name", [](DendrelNode *, DendrelNode *b) { dendrel_set_name(b, nullptr); },
     "/catalog/*[3]: the element has no name"},
    {"empty name", [](DendrelNode *, DendrelNode *b) { dendrel_set_name(b, ""); },
     "/catalog/*[3]: the element has no name"},
    {"bad name", [](DendrelNode *, DendrelNode *b) { dendrel_set_name(b, "a b"); },
     "/catalog/*[3]: name \"a b\" is not an XML name"},
    {"digit first", [](DendrelNode *, DendrelNode *b) { dendrel_set_name(b, "1a"); },
     "/catalog/*[3]: name \"1a\" is not an XML name"},
    {"colon with a URI",
     [](DendrelNode *, DendrelNode *b) {
       dendrel_set_name(b, "p:a");
       dendrel_set_namespace(b, "urn:x");
     },
     "/catalog/p:a: name \"p:a\" is not an XML name"},
    {"bad attribute name",
     [](DendrelNode *, DendrelNode *b) { dendrel_add_attribute(b, "a b", "1"); },
     "/catalog/book[3]: attribute name \"a b\" is not an XML name"},
    {"attribute local name no NCName",
     [](DendrelNode *, DendrelNode *b) { dendrel_add_attribute(b, "urn:x*p:q", "1"); },
     "/catalog/book[3]: attribute name \"urn:x*p:q\" is not an XML name"},
    {"attribute with an empty URI",
     [](DendrelNode *, DendrelNode *b) { dendrel_add_attribute(b, "*q", "1"); },
     "/catalog/book[3]: attribute name \"*q\" is not an XML name"},
    {"empty namespace URI", [](DendrelNode *, DendrelNode *b) { dendrel_set_namespace(b, ""); },
     "/catalog/book[3]: the namespace URI is empty"},
    {"xmlns namespace",
     [](DendrelNode *, DendrelNode *b) {
       dendrel_set_namespace(b, "http://www.w3.org/2000/xmlns/");
     },
     "/catalog/book[3]: the element is in the namespace reserved for declarations"},
    {"control in text", [](DendrelNode *, DendrelNode *b) { dendrel_set_text(b, "a\x01"); },
     "/catalog/book[3]: the text holds U+0001, which XML excludes"},
    {"U+FFFE in text", [](DendrelNode *, DendrelNode *b) { dendrel_set_text(b, "\xef\xbf\xbe"); },
     "/catalog/book[3]: the text holds U+FFFE, which XML excludes"},
    {"bad UTF-8 in text", [](DendrelNode *, DendrelNode *b) { dendrel_set_text(b, "caf\xe9"); },
     "/catalog/book[3]: the text is not valid UTF-8"},
    {"surrogate in a value",
     [](DendrelNode *, DendrelNode *b) { dendrel_add_attribute(b, "v", "\xed\xa0\x80"); },
     "/catalog/book[3]: the value of attribute \"v\" is not valid UTF-8"},
    {"bad UTF-8 in a name", [](DendrelNode *, DendrelNode *b) { dendrel_set_name(b, "a\xff"); },
     "/catalog/*[3]: name \"a\\xff\" is not an XML name"},
    {"bad UTF-8 in a URI", [](DendrelNode *, DendrelNode *b) { dendrel_set_namespace(b, "\xc0"); },
     "/catalog/book[3]: the namespace URI is not valid UTF-8"},
    {"xmlns against the namespace",
     [](DendrelNode *, DendrelNode *b) {
       dendrel_set_namespace(b, "urn:x");
       dendrel_add_attribute(b, "xmlns", "urn:y");
     },
     "/catalog/book[3]: attribute xmlns=\"urn:y\" contradicts the element's namespace"},
    {"xmlns against xmlns=\"\"",
     [](DendrelNode *c, DendrelNode *b) {
       dendrel_set_namespace(c, "urn:x");
       dendrel_add_attribute(b, "xmlns", "urn:y");
     },
     "/catalog/book[3]: attribute xmlns=\"urn:y\" puts an element without a namespace into "
     "one"},
    {"one name twice",
     [](DendrelNode *, DendrelNode *b) {
       dendrel_add_attribute(b, "xml:lang", "en");
       dendrel_add_attribute(b, "http://www.w3.org/XML/1998/namespace*lang", "fr");
     },
     "/catalog/book[3]: attribute \"http://www.w3.org/XML/1998/namespace*lang\" is written "
     "twice"},
    {"one plain name twice",
     [](DendrelNode *, DendrelNode *b) {
       dendrel_add_attribute(b, "a", "1");
       dendrel_add_attribute(b, "ab", "2");
       append_raw_attribute(b, "a", "3");
     },
     "/catalog/book[3]: attribute \"a\" is written twice"},
    {"a name twice among many",
     [](DendrelNode *, DendrelNode *b) {
       for (int i = 0; i < 20; ++i) {
         std::string name = "a" + std::to_string(i);
         dendrel_add_attribute(b, name.c_str(), "1");
       }
       append_raw_attribute(b, "a7", "2");
     },
     "/catalog/book[3]: attribute \"a7\" is written twice"},
    {"colon first", [](DendrelNode *, DendrelNode *b) { dendrel_set_name(b, ":x"); },
     "/catalog/:x: name \":x\" is not a qualified name (one colon at most, between two names)"},
    {"two colons", [](DendrelNode *, DendrelNode *b) { dendrel_set_name(b, "a:b:c"); },
     "/catalog/a:b:c: name \"a:b:c\" is not a qualified name (one colon at most, between two "
     "names)"},
    {"attribute with two colons",
     [](DendrelNode *, DendrelNode *b) { dendrel_add_attribute(b, "a:b:c", "1"); },
     "/catalog/book[3]: attribute name \"a:b:c\" is not a qualified name (one colon at most, "
     "between two names)"},
    {"prefix of declarations", [](DendrelNode *, DendrelNode *b) { dendrel_set_name(b, "xmlns:p"); },
     "/catalog/xmlns:p: name \"xmlns:p\" has the prefix reserved for declarations"},
    {"prefix undeclared",
     [](DendrelNode *, DendrelNode *b) { dendrel_add_attribute(b, "xmlns:p", ""); },
     "/catalog/book[3]: attribute \"xmlns:p\" undeclares a prefix, which only the default "
     "namespace allows"},
    {"xml bound elsewhere",
     [](DendrelNode *, DendrelNode *b) { dendrel_add_attribute(b, "xmlns:xml", "urn:bad"); },
     "/catalog/book[3]: attribute \"xmlns:xml\" binds the prefix xml to another namespace"},
    {"xmlns declared",
     [](DendrelNode *, DendrelNode *b) { dendrel_add_attribute(b, "xmlns:xmlns", "urn:x"); },
     "/catalog/book[3]: attribute \"xmlns:xmlns\" declares the prefix reserved for declarations"},
    {"default namespace reserved",
     [](DendrelNode *, DendrelNode *b) {
       dendrel_add_attribute(b, "xmlns", "http://www.w3.org/XML/1998/namespace");
     },
     "/catalog/book[3]: attribute \"xmlns\" binds a reserved namespace"},
    {"prefix bound to the declarations' namespace",
     [](DendrelNode *, DendrelNode *b) {
       dendrel_add_attribute(b, "xmlns:p", "http://www.w3.org/2000/xmlns/");
     },
     "/catalog/book[3]: attribute \"xmlns:p\" binds a reserved namespace"},
    {"one name twice among many",
     [](DendrelNode *, DendrelNode *b) {
       for (int i = 0; i < 12; ++i)
         dendrel_add_attribute(b, ("urn:x*a" + std::to_string(i)).c_str(), "1");
       dendrel_add_attribute(b, "xml:lang", "en");
       dendrel_add_attribute(b, "http://www.w3.org/XML/1998/namespace*lang", "fr");
     },
     "/catalog/book[3]: attribute \"http://www.w3.org/XML/1998/namespace*lang\" is written "
     "twice"},
    {"bad UTF-8 in a prefixed attribute's URI, below the top",
     [](DendrelNode *, DendrelNode *b) { dendrel_add_attribute(b, "urn:\xff*x", "1"); },
     "/catalog/book[3]: the namespace URI of attribute \"urn:\\xff*x\" is not valid UTF-8"},
    {"null child",
     [](DendrelNode *, DendrelNode *b) { b->children = g_list_append(b->children, nullptr); },
     "/catalog/book[3]: a child is null"},
};

TEST(CheckedWriter, UnwritableTreesWriteNothing) {
  std::string path = std::string(g_get_tmp_dir()) + "/dendrel-unwritable-XXXXXX";
  int fd = g_mkstemp(&path[0]);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(g_file_set_contents(path.c_str(), "former", -1, nullptr));
  for (const Unwritable &c : kUnwritable) {
    SCOPED_TRACE(c.what);
    Tree catalog(dendrel_parse_string_no_ns("<catalog><book/><book/><book/><cd/></catalog>"));
    auto *third = static_cast<DendrelNode *>(g_list_nth_data(catalog->children, 2));
    c.spoil(catalog.get(), third);
    GError *error = nullptr;
    gsize length = 7;
    EXPECT_EQ(dendrel_write_string(catalog.get(), DENDREL_WRITE_DEFAULT, 2, &length, &error),
              nullptr);
    EXPECT_EQ(length, 0u);
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_UNWRITABLE));
    EXPECT_STREQ(error->message, c.message);
    g_clear_error(&error);
    EXPECT_FALSE(dendrel_write_file(catalog.get(), path.c_str(), DENDREL_WRITE_DEFAULT, 2, &error));
    EXPECT_TRUE(g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_UNWRITABLE));
    g_clear_error(&error);
    EXPECT_EQ(file_contents(path), "former");
    // A null error is allowed.
    EXPECT_EQ(dendrel_write_string(catalog.get(), DENDREL_WRITE_DEFAULT, 2, nullptr, nullptr),
              nullptr);
    if (third->children && !third->children->data) {
      g_list_free(third->children);
      third->children = nullptr;
    }
  }
  g_unlink(path.c_str());
}

TEST(CheckedWriter, WriteFileReplacesTheFile) {
  std::string path = std::string(g_get_tmp_dir()) + "/dendrel-write-XXXXXX";
  int fd = g_mkstemp(&path[0]);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(g_chmod(path.c_str(), 0640), 0);
  Tree tree(dendrel_parse_string("<a xml:lang='en'><b/></a>"));
  GError *error = nullptr;
  ASSERT_TRUE(
      dendrel_write_file(tree.get(), path.c_str(), DENDREL_WRITE_DECLARATION, 2, &error));
  EXPECT_EQ(file_contents(path),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a xml:lang=\"en\">\n  <b></b>\n</a>\n");
  GStatBuf info;
  ASSERT_EQ(g_stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // A node with a parent is written too, as a top.
  auto *b = static_cast<DendrelNode *>(tree->children->data);
  ASSERT_TRUE(dendrel_write_file(b, path.c_str(), DENDREL_WRITE_SELF_CLOSE, 2, &error));
  EXPECT_EQ(file_contents(path), "<b/>");
  std::string missing = path + ".d/x.xml";
  EXPECT_FALSE(dendrel_write_file(b, missing.c_str(), DENDREL_WRITE_DEFAULT, 2, &error));
  EXPECT_EQ(error->domain, G_FILE_ERROR);
  g_clear_error(&error);
  g_unlink(path.c_str());
}

}  // namespace
