// Parsing strings into trees, in namespace mode and in plain mode.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dendrel.h"
#include "support/owners.h"
#include "support/temp_dir.h"

namespace {

using Parser = DendrelNode *(*)(const char *);

// Newlines are written as the two characters \n so that an expected picture fits on one line;
// other bytes, quotes included, pass through as they are. The text must not be null, which
// describe checks before calling.
std::string quoted(const char *text) {
  std::string out = "\"";
  for (const char *c = text; *c; ++c) out += *c == '\n' ? std::string("\\n") : std::string(1, *c);
  return out + "\"";
}

// A compact picture of a tree: name{uri}[attr=value ...]"text"(children).
// Also checks that every link field agrees with the structure.
std::string describe(const DendrelNode *node, const DendrelNode *parent = nullptr) {
  // A null tree gets a picture too, so documents that give nothing can sit in the same tables as
  // those that give a tree.
  if (!node) return "(null)";
  std::string out = node->name ? node->name : "<no name>";
  // A wrong link is written into the picture instead of being asserted here, so it makes the
  // comparison with the expected string fail and shows at which node. For the top node parent is
  // null, which demands a null parent link and depth 0.
  if (node->parent != parent) out += "<bad parent>";
  if (node->depth != (parent ? parent->depth + 1 : 0)) out += "<bad depth>";
  if (node->namespace_uri) out += std::string("{") + node->namespace_uri + "}";
  if (node->attributes) {
    out += "[";
    // Attributes are printed in list order, so each comparison also checks their order. A null
    // prev marks the first link, which gets no space before it.
    for (GList *link = node->attributes; link; link = link->next) {
      auto *attribute = static_cast<DendrelAttribute *>(link->data);
      out += std::string(link->prev ? " " : "") + attribute->name + "=" + attribute->value;
    }
    out += "]";
  }
  if (node->text) out += quoted(node->text);
  if (node->children) {
    out += "(";
    // Passing node down as the expected parent is what lets the next call check the link and the
    // depth. The recursion goes one call deeper per tree level, so this suits small trees; the
    // million-deep chain is walked with a loop instead.
    for (GList *link = node->children; link; link = link->next)
      out += (link->prev ? " " : "") + describe(static_cast<DendrelNode *>(link->data), node);
    out += ")";
  }
  return out;
}

// The picture is a string of its own, so it stays valid after the local tree is gone.
std::string parse_and_describe(Parser parse, const char *xml) {
  Tree tree(parse(xml));
  return describe(tree.get());
}

struct ModeCase {
  const char *xml;
  const char *namespace_mode;
  const char *plain_mode;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ModeCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const ModeCase &c, std::ostream *out) { *out << testing::PrintToString(c.xml); }

class ParseModes : public testing::TestWithParam<ModeCase> {};

TEST_P(ParseModes, BuildsTheTreeOfEachMode) {
  const ModeCase &c = GetParam();
  EXPECT_EQ(parse_and_describe(dendrel_parse_string, c.xml), c.namespace_mode) << c.xml;
  EXPECT_EQ(parse_and_describe(dendrel_parse_string_no_ns, c.xml), c.plain_mode) << c.xml;
}

// Worked example, the third row: in namespace mode the prefix p gives way to its URI, so p:r
// becomes r{urn:a} and p:k becomes urn:a*k, while j, having no prefix, gets no namespace. The
// xmlns:p declaration is not listed as an attribute there. Plain mode keeps the names as written
// and the declaration as an ordinary attribute.
const ModeCase kModeCases[] = {
    {"<a/>", "a", "a"},
    {"<r xmlns='urn:a'><c/></r>", "r{urn:a}(c{urn:a})", "r[xmlns=urn:a](c)"},
    {"<p:r xmlns:p='urn:a' p:k='v' j='w'/>", "r{urn:a}[urn:a*k=v j=w]",
     "p:r[xmlns:p=urn:a p:k=v j=w]"},
    // The split is at the last separator, so a URI may hold one.
    {"<r xmlns='urn:a*b'/>", "r{urn:a*b}", "r[xmlns=urn:a*b]"},
    {"<r xml:lang='en'/>", "r[http://www.w3.org/XML/1998/namespace*lang=en]", "r[xml:lang=en]"},
    {"<r xmlns='urn:a' k='v'/>", "r{urn:a}[k=v]", "r[xmlns=urn:a k=v]"},
    {"<r xmlns='urn:a' xmlns:q='urn:q'><q:s/><t xmlns=''/></r>", "r{urn:a}(s{urn:q} t)",
     "r[xmlns=urn:a xmlns:q=urn:q](q:s t[xmlns=])"},
    // An unbound prefix stops namespace mode at that tag only.
    {"<p:r/>", "(null)", "p:r"},
    {"<r><c/><q:d/><e/></r>", "r(c)", "r(c q:d e)"},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseModes, testing::ValuesIn(kModeCases));

struct ContentCase {
  const char *xml;
  const char *tree;  // the same in both modes
};

void PrintTo(const ContentCase &c, std::ostream *out) { *out << testing::PrintToString(c.xml); }

class ParseContent : public testing::TestWithParam<ContentCase> {};

TEST_P(ParseContent, TrimsAndJoinsPiecesTheSameInBothModes) {
  const ContentCase &c = GetParam();
  EXPECT_EQ(parse_and_describe(dendrel_parse_string, c.xml), c.tree) << c.xml;
  EXPECT_EQ(parse_and_describe(dendrel_parse_string_no_ns, c.xml), c.tree) << c.xml;
}

// Each line of a piece is trimmed at both ends, blank results are dropped, and what remains is
// joined with newlines. So "\n  one\n  two\n" gives "one\ntwo", spaces within a line survive, and
// x<b/>y gives "x\ny" because the child splits the text in two. A CDATA section is a piece of its
// own as well, trimmed at the ends but with its markup left unread.
const ContentCase kContentCases[] = {
    {"<a>  x  </a>", "a\"x\""},
    {"<a> </a>", "a"},
    {"<a>\n  \n\t\r\n</a>", "a"},
    {"<a>\n  one\n  two\n</a>", "a\"one\\ntwo\""},
    {"<a>one\r\ntwo\rthree</a>", "a\"one\\ntwo\\nthree\""},
    {"<a>  inner   spaces  </a>", "a\"inner   spaces\""},
    {"<a>x<b/>y</a>", "a\"x\\ny\"(b)"},
    {"<a>t1<b>t2</b>t3</a>", "a\"t1\\nt3\"(b\"t2\")"},
    // A reference is a piece of its own: the spaces beside it are lost.
    {"<a>x &amp; y</a>", "a\"x\\n&\\ny\""},
    {"<a>x&#65;y</a>", "a\"x\\nA\\ny\""},
    {"<!DOCTYPE a [<!ENTITY e '  in  '>]><a>x&e;y</a>", "a\"x\\nin\\ny\""},
    {"<a><![CDATA[ <b>&amp; ]]></a>", "a\"<b>&amp;\""},
    {"<a>x<![CDATA[y]]>z</a>", "a\"x\\ny\\nz\""},
    // No byte of 128 or more is white space.
    {"<a>\xC2\xA0x\xC2\xA0</a>", "a\"\xC2\xA0x\xC2\xA0\""},
    {"<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>", "a\"\xC3\xA9\""},
    {"<?xml version='1.0'?><!--c--><a><?pi x?><!--c2-->t</a><!--after--><?pi?>", "a\"t\""},
    // Attribute values are kept whole, in the order written, defaults last.
    {"<a k=' v '/>", "a[k= v ]"},
    {"<a y='1' x='2'/>", "a[y=1 x=2]"},
    {"<!DOCTYPE a [<!ATTLIST a d CDATA 'dv'>]><a k='v'/>", "a[k=v d=dv]"},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseContent, testing::ValuesIn(kContentCases));

struct PartialCase {
  std::string xml;  // may hold a zero byte
  const char *tree;
};

void PrintTo(const PartialCase &c, std::ostream *out) { *out << testing::PrintToString(c.xml); }

class ParseRejected : public testing::TestWithParam<PartialCase> {};

// Both parsers must give the same partial tree, so the table has one expected picture per
// document.
TEST_P(ParseRejected, KeepsWhatWasBuiltBeforeExpatStopped) {
  const PartialCase &c = GetParam();
  EXPECT_EQ(parse_and_describe(dendrel_parse_string, c.xml.c_str()), c.tree) << c.xml;
  EXPECT_EQ(parse_and_describe(dendrel_parse_string_no_ns, c.xml.c_str()), c.tree) << c.xml;
}

// Elements still open when parsing stops stay in the tree with the text read so far. In the row
// with four, the repeated attribute rejects the c tag, so c is absent, "three" is kept and "four"
// is not reached. The last row gives its length, 16, since a plain literal would end at the zero
// byte; the parser takes a C string, sees just <a><b/> and returns a(b).
const PartialCase kPartialCases[] = {
    {"", "(null)"},
    {" \n\t ", "(null)"},
    {"text<a/>", "(null)"},
    {"<a x='1' x='2'/>", "(null)"},
    {"<?xml version='1.0' encoding='x-unknown'?><a/>", "(null)"},
    {"<a><b>t</a>", "a(b\"t\")"},
    {"<a>x", "a\"x\""},
    {"<a><b><c>deep", "a(b(c\"deep\"))"},
    {"<a>one<b>two</b>three<c x='1' x='2'/>four</a>", "a\"one\\nthree\"(b\"two\")"},
    {"<a/><b/>", "a"},
    {"<a>ok</a>stray", "a\"ok\""},
    {std::string("<a><b/>\0<c/></a>", 16), "a(b)"},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseRejected, testing::ValuesIn(kPartialCases));

TEST(Parse, NullGivesNull) {
  EXPECT_EQ(dendrel_parse_string(nullptr), nullptr);
  EXPECT_EQ(dendrel_parse_string_no_ns(nullptr), nullptr);
}

// Parts that are absent are null pointers, not empty strings, so callers must check before reading
// them. The ASSERT leaves the test early, which keeps the lines below from dereferencing a null
// tree.
TEST(Parse, OneEmptyElementHasOnlyItsName) {
  Tree tree(dendrel_parse_string("<a/>"));
  ASSERT_NE(tree, nullptr);
  EXPECT_STREQ(tree->name, "a");
  EXPECT_EQ(tree->parent, nullptr);
  EXPECT_EQ(tree->text, nullptr);
  EXPECT_EQ(tree->attributes, nullptr);
  EXPECT_EQ(tree->children, nullptr);
  EXPECT_EQ(tree->namespace_uri, nullptr);
  EXPECT_EQ(tree->depth, 0);
}

TEST(Parse, LeavesTheStringAloneAndBuildsAFreshTreeEachTime) {
  const std::string xml = "<a k='v'>t<b/></a>";
  std::string buffer = xml;
  Tree first(dendrel_parse_string(buffer.c_str()));
  Tree second(dendrel_parse_string(buffer.c_str()));
  EXPECT_EQ(buffer, xml);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
  // Equal content at different addresses: the two trees share no text, so changing or freeing one
  // cannot disturb the other.
  EXPECT_NE(first->text, second->text);
  EXPECT_EQ(describe(first.get()), describe(second.get()));
  // The tree holds copies, not pointers into the string.
  buffer.assign(buffer.size(), 'x');
  // The buffer was overwritten at the same size, so a pointer kept into it would now show x's in
  // this picture.
  EXPECT_EQ(describe(first.get()), "a[k=v]\"t\"(b)");
}

TEST(Parse, TreeCanBeEditedWithTheNodeFunctions) {
  Tree tree(dendrel_parse_string("<a x='1'><b/><c/></a>"));
  ASSERT_NE(tree, nullptr);
  dendrel_add_attribute(tree.get(), "y", "2");
  // Adding a name that is already there replaces it and moves it to the end: [x=1] becomes [x=1
  // y=2] with the call above and [y=2 x=3] with this one.
  dendrel_add_attribute(tree.get(), "x", "3");
  dendrel_add_child(tree.get(), dendrel_create_node());
  // The new child is named after it was added, so it is fetched back as the last link. The picture
  // below also confirms that dendrel_add_child set its parent and depth.
  dendrel_set_name(static_cast<DendrelNode *>(g_list_last(tree->children)->data), "d");
  EXPECT_EQ(describe(tree.get()), "a[y=2 x=3](b c d)");
}

// A file that an external entity names must never reach the tree.
TEST(Parse, LoadsNoExternalEntity) {
  TempDir dir("parse");
  const std::string secret = dir.write("secret.txt", "SECRET");
  const std::string dtd = dir.write("secret.dtd", "<!ENTITY s 'SECRET'>");
  // Four ways to name an outside file: a general entity by file URL, one by bare path, a parameter
  // entity whose file declares s, and an external DTD subset that does the same.
  const std::vector<std::string> documents = {
      std::string("<!DOCTYPE a [<!ENTITY e SYSTEM 'file://") + secret + "'>]><a>&e;</a>",
      std::string("<!DOCTYPE a [<!ENTITY e SYSTEM '") + secret + "'>]><a k='1'>&e;</a>",
      std::string("<!DOCTYPE a [<!ENTITY % p SYSTEM '") + dtd + "'> %p;]><a>&s;</a>",
      std::string("<!DOCTYPE a SYSTEM '") + dtd + "'><a>&s;</a>",
  };
  for (const std::string &xml : documents) {
    for (Parser parse : {dendrel_parse_string, dendrel_parse_string_no_ns}) {
      std::string tree = parse_and_describe(parse, xml.c_str());
      // The check is for the absence of the file's content alone, so a null or partial tree passes
      // as well.
      EXPECT_EQ(tree.find("SECRET"), std::string::npos) << xml << " gave " << tree;
    }
  }
}

// expat's guard against entity amplification stops a "billion laughs"
// document early; the tree of what came before is still returned.
TEST(Parse, StopsEntityAmplification) {
  std::string xml = "<!DOCTYPE a [<!ENTITY l0 'ha'>";
  // Each level holds ten references to the one before, so l9 would expand to 10^9 copies of "ha",
  // about 2 GB, from a document of well under a kilobyte or so per level.
  for (int level = 1; level <= 9; ++level) {
    std::string previous = "&l" + std::to_string(level - 1) + ";";
    xml += "<!ENTITY l" + std::to_string(level) + " '";
    for (int copy = 0; copy < 10; ++copy) xml += previous;
    xml += "'>";
  }
  xml += "]><a>&l9;</a>";
  Tree tree(dendrel_parse_string(xml.c_str()));
  ASSERT_NE(tree, nullptr);
  EXPECT_STREQ(tree->name, "a");
  // Where exactly the parser stops is left open: there may be no text at all, but if there is some
  // it must stay below 64 MiB.
  if (tree->text) {
    EXPECT_LT(strlen(tree->text), std::size_t{64} << 20);
  }
}

// ---- Large documents: the work must stay in proportion to the input. ----

std::string repeated(const std::string &piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

constexpr int kMillion = 1000000;

TEST(ParseLarge, MillionDeepChain) {
  std::string xml = repeated("<a>", kMillion) + "t" + repeated("</a>", kMillion);
  Tree tree(dendrel_parse_string(xml.c_str()));
  ASSERT_NE(tree, nullptr);
  const DendrelNode *node = tree.get();
  // A loop, since recursion a million levels deep could exhaust the stack. After kMillion - 1
  // steps down, node is the innermost element, at depth 999999, the one that holds "t".
  for (int depth = 0; depth < kMillion - 1; ++depth) {
    ASSERT_EQ(node->depth, depth);
    ASSERT_EQ(node->text, nullptr);
    ASSERT_NE(node->children, nullptr);
    ASSERT_EQ(node->children->next, nullptr);
    auto *child = static_cast<const DendrelNode *>(node->children->data);
    ASSERT_EQ(child->parent, node);
    node = child;
  }
  EXPECT_EQ(node->depth, kMillion - 1);
  EXPECT_EQ(node->children, nullptr);
  EXPECT_STREQ(node->text, "t");
}

TEST(ParseLarge, MillionChildren) {
  std::string xml = "<r>" + repeated("<c/>", kMillion) + "</r>";
  Tree tree(dendrel_parse_string_no_ns(xml.c_str()));
  ASSERT_NE(tree, nullptr);
  int count = 0;
  // The count moves along with the link, so it equals the number of children once the list ends.
  // ASSERT stops at the first bad child instead of reporting up to a million.
  for (GList *link = tree->children; link; link = link->next, ++count) {
    auto *child = static_cast<const DendrelNode *>(link->data);
    ASSERT_EQ(child->parent, tree.get());
    ASSERT_EQ(child->depth, 1);
    ASSERT_STREQ(child->name, "c");
  }
  EXPECT_EQ(count, kMillion);
}

TEST(ParseLarge, MillionLineText) {
  std::string xml = "<a>" + repeated("  line\n", kMillion) + "</a>";
  Tree tree(dendrel_parse_string(xml.c_str()));
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(tree->text, nullptr);
  std::string expected = repeated("line\n", kMillion);
  // The newline after the last line is trimmed away with the white space around it, so the
  // expected text is 4999999 bytes long.
  expected.pop_back();
  // The comparison is wrapped in EXPECT_TRUE so that a failure reports the length and does not
  // print megabytes of text.
  EXPECT_TRUE(tree->text == expected) << "text of " << strlen(tree->text) << " bytes";
}

TEST(ParseLarge, TenThousandAttributes) {
  constexpr int kCount = 10000;
  std::string xml = "<a";
  // The names have to differ, as expat rejects a tag that repeats one. Numbering them lets the
  // loop below check order and value from the index alone.
  for (int i = 0; i < kCount; ++i) xml += " k" + std::to_string(i) + "='" + std::to_string(i) + "'";
  xml += "/>";
  Tree tree(dendrel_parse_string(xml.c_str()));
  ASSERT_NE(tree, nullptr);
  int index = 0;
  for (GList *link = tree->attributes; link; link = link->next, ++index) {
    auto *attribute = static_cast<const DendrelAttribute *>(link->data);
    ASSERT_EQ(attribute->name, "k" + std::to_string(index));
    ASSERT_EQ(attribute->value, std::to_string(index));
  }
  EXPECT_EQ(index, kCount);
}

}  // namespace

// A document past what expat takes in one call (1 GiB) and past INT_MAX
// bytes. It needs some 6 GiB of memory, so it runs only on request, in
// `make test-long`, or:
//   parse_test --gtest_also_run_disabled_tests --gtest_filter='*Huge*'
TEST(ParseHuge, DISABLED_DocumentOfMoreThanTwoGibibytes) {
  const std::string text(std::size_t{512} << 10, 'x');  // a '<' in every MiB
  // 9 GiB / 4 is 2.25 GiB, which at 512 KiB of text per child makes 4608 children, plus one. That
  // is past INT_MAX before any tags are counted.
  const std::size_t count = (std::size_t{9} << 30) / 4 / text.size() + 1;
  std::string xml = "<r>";
  // Each child adds 7 bytes of tags and the outer element 7 more, so 8 for each is enough to avoid
  // a reallocation, which would briefly hold two copies of the document.
  xml.reserve(count * (text.size() + 8) + 8);
  for (std::size_t i = 0; i < count; ++i) xml += "<c>" + text + "</c>";
  xml += "</r>";
  ASSERT_GT(xml.size(), std::size_t{INT_MAX});
  Tree tree(dendrel_parse_string(xml.c_str()));
  // Swapping with an empty temporary releases the document's memory before the tree is walked;
  // clear() would be free to keep the capacity.
  std::string().swap(xml);
  ASSERT_NE(tree, nullptr);
  std::size_t seen = 0;
  for (GList *link = tree->children; link; link = link->next, ++seen)
    ASSERT_TRUE(static_cast<DendrelNode *>(link->data)->text == text) << "child " << seen;
  EXPECT_EQ(seen, count);
}
