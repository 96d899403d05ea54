// Path expressions: what each step and predicate selects on small documents
// written for it, how malformed expressions are reported, and the library
// against the reference evaluator of fuzz/path_harness.h over the W3C
// suite and over shapes that would expose quadratic or recursive work.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../fuzz/path_harness.h"
#include "dendrel.h"
#include "support/corpus.h"
#include "support/file_contents.h"
#include "support/owners.h"
#include "support/path_cases.h"
#include "support/path_results.h"

namespace {

// ---- Steps and predicates -------------------------------------------------

const char kCatalog[] =
    "<catalog id='c'>"
    "<book id='b1' lang='en'><title id='t1'>Dubliners</title><author id='a1'>Joyce</author></book>"
    "<book id='b2'><title id='t2'>Ficciones</title><note id='n1'><title id='t3'>inner</title>"
    "</note></book>"
    "<magazine id='m1' lang='fr'><title id='t4'>Le Monde</title></magazine>"
    "<book id='b3' lang='fr'><title id='t5'/></book>"
    "</catalog>";

// In these tables the second string lists the ids of the selected nodes in order, and a third,
// where given, is the id of the context node: "..", "b1", "t1" goes from t1 up to b1. Without a
// third string the path starts from the top element.
TEST(Path, StepsFromTheContextNode) {
  Tree tree = parse(kCatalog);
  // There is a place above the top element that can be stepped through but not selected. So ".."
  // from the top gives nothing, yet "../catalog" comes back down to c. "//title/../.." shows the
  // merging: t1, t2, t4 and t5 lead to c, t3 leads through n1 to b2, and each result appears once.
  expect_cases(tree.get(), {
                               {"book", "b1 b2 b3"},
                               {"book/title", "t1 t2 t5"},
                               {"*/title", "t1 t2 t4 t5"},
                               {"*", "b1 b2 m1 b3"},
                               {"title", ""},
                               {".", "c"},
                               {"./book/.", "b1 b2 b3"},
                               {"..", ""},
                               {"../catalog", "c"},
                               {"..", "b1", "t1"},
                               {"../..", "c", "t1"},
                               {"../../..", "", "t1"},
                               {"../../../catalog/magazine", "m1", "t1"},
                               {"note/title", "t3", "b2"},
                               {"title/../author", "a1", "b1"},
                               // A leading '/' starts above the top, wherever the context is.
                               {"/catalog", "c"},
                               {"/catalog", "c", "t3"},
                               {"/book", "", "b1"},
                               {"/catalog/book/title", "t1 t2 t5", "n1"},
                               {"/*/magazine", "m1", "t3"},
                               {"/.", ""},
                               {"/..", ""},
                               {"/./catalog", "c"},
                               // '//' is descendant-or-self, then the next step.
                               {"//title", "t1 t2 t3 t4 t5"},
                               {"//title", "t1 t2 t3 t4 t5", "t3"},
                               {"//catalog", "c"},
                               {".//title", "t2 t3", "b2"},
                               {".//title", "t3", "n1"},
                               {"book//title", "t1 t2 t3 t5"},
                               {"//note//title", "t3"},
                               {"//.", "c b1 t1 a1 b2 t2 n1 t3 m1 t4 b3 t5"},
                               {".//.", "b2 t2 n1 t3", "b2"},
                               {"//title/..", "b1 b2 n1 m1 b3"},
                               {"//title/../..", "c b2"},
                               {"//title/../../title", "t2"},
                               {"//title/../../..", "c"},
                               {"//..", "c b1 b2 n1 m1 b3"},
                               {"book//..", "c b1 b2 n1 b3"},
                               {" book / title ", "t1 t2 t5"},
                           });
}

TEST(Path, Predicates) {
  Tree tree = parse(kCatalog);
  // A missing attribute matches neither = nor !=, so book[@lang=''] is empty although b2 has no
  // lang. A child without text does compare equal to "", hence b3 for [title='']. Predicates in a
  // row must all hold: b1 has the author Joyce but not the title Ficciones, so that pair selects
  // nothing.
  expect_cases(tree.get(), {
                               {"book[@lang]", "b1 b3"},
                               {"book[@lang='fr']", "b3"},
                               {"*[@lang=\"fr\"]", "m1 b3"},
                               {"book[@lang!='fr']", "b1"},  // b2 has no lang at all
                               {"book[@lang='']", ""},
                               {"book[@nope]", ""},
                               {"book[note]", "b2"},
                               {"book[*]", "b1 b2 b3"},
                               {"book[title='Dubliners']", "b1"},
                               {"book[title='']", "b3"},  // no text counts as ""
                               {"book[author='Joyce'][title='Dubliners']", "b1"},
                               {"book[author='Joyce'][title='Ficciones']", ""},
                               {"//title[.='inner']", "t3"},
                               {"//title[.='']", "t5"},
                               {"//*[.='Joyce']", "a1"},
                               {"book[@lang][title]", "b1 b3"},
                               {"book[ @lang = 'fr' ]", "b3"},
                               {"*[@id='m1']/title", "t4"},
                               {"//*[@id='t3']/../..", "b2"},
                           });
}

TEST(Path, PositionsCountAmongTheStepsNodesBelowEachParent) {
  Tree catalog = parse(kCatalog);
  // Positions start at 1 and are counted anew below each parent, so //title[1] selects all five
  // titles, each being the first title of its own parent. A later predicate counts among what the
  // earlier ones left: book[2][2] asks for the second of one node. With three books last()-3 is 0
  // and matches nothing, and the largest unsigned 64-bit number must select nothing instead of
  // wrapping round.
  expect_cases(catalog.get(), {
                                  {"book[1]", "b1"},
                                  {"book[2]", "b2"},
                                  {"book[3]", "b3"},
                                  {"book[4]", ""},
                                  {"book[last()]", "b3"},
                                  {"book[last()-1]", "b2"},
                                  {"book[last()-2]", "b1"},
                                  {"book[last()-3]", ""},
                                  {"book[ last ( ) - 1 ]", "b2"},
                                  {"*[3]", "m1"},
                                  // In order: the second of those with lang, or the
                                  // second book if it has lang.
                                  {"book[@lang][2]", "b3"},
                                  {"book[2][@lang]", ""},
                                  {"book[@lang][last()]", "b3"},
                                  {"book[1][1][1]", "b1"},
                                  {"book[2][2]", ""},
                                  {"book[18446744073709551615]", ""},
                                  {"//title[1]", "t1 t2 t3 t4 t5"},
                                  {"//*[2]", "a1 b2 n1"},  // second element child of its parent
                              });
  // Here the same names are nested in each other, so that counting per parent differs from
  // counting over the whole result. a1 has three b children, b1, b2 and b4, while b3 sits deeper,
  // below a2.
  Tree tree = parse(
      "<r id='r'>"
      "<a id='a1'><b id='b1'/><b id='b2'><a id='a2'><b id='b3'/></a></b><b id='b4'/></a>"
      "<a id='a3'><b id='b5'/></a>"
      "<c id='c1'><a id='a4'><a id='a5'><b id='b6'/><b id='b7'/></a></a></c>"
      "</r>");
  // For //b[2] the second b child is b2 below a1 and b7 below a5; the other parents have just one.
  // For //a[b][2], a1 and a3 are the a children of r that have a b, so a3 is second, while a2 and
  // a5 are each alone below their own parents and a4 has no b child.
  expect_cases(tree.get(), {
                               {"//b[1]", "b1 b3 b5 b6"},
                               {"//b[2]", "b2 b7"},
                               {"//b[last()]", "b3 b4 b5 b7"},
                               {"//b[last()-1]", "b2 b6"},
                               {"//a[1]", "a1 a2 a4 a5"},
                               {"a[2]", "a3"},
                               {"a[last()]", "a3"},
                               {"//*[2]", "b2 a3 b7"},
                               {"//a/b[last()]", "b3 b4 b5 b7"},
                               {"//a//b[1]", "b1 b3 b5 b6"},
                               {"//a[b][2]", "a3"},
                               {"//a//a[1]", "a2 a5"},
                               {"a[1]//b[2]", "b2"},
                               {"//b[2]/a/b[1]", "b3"},
                               {"//a/..//b[last()]", "b3 b4 b5 b7"},
                           });
}

TEST(Path, NestedMatchesAreSelectedOnceInDocumentOrder) {
  Tree tree = parse(
      "<r id='r'>"
      "<a id='a1'><b id='b1'/><b id='b2'><a id='a2'><b id='b3'/></a></b><b id='b4'/></a>"
      "<a id='a3'><b id='b5'/></a>"
      "<c id='c1'><a id='a4'><a id='a5'><b id='b6'/><b id='b7'/></a></a></c>"
      "</r>");
  // Nested matches reach the same node by several routes: b3 lies below both a1 and a2 but is
  // listed once in //a//b. Results follow the document, not the order in which matches led to
  // them. //b/../.. gives r by way of a1 and a3, b2 by way of a2, and a4 by way of a5.
  expect_cases(tree.get(), {
                               {"//a//b", "b1 b2 b3 b4 b5 b6 b7"},
                               {"//a//a", "a2 a5"},
                               {"//a/a", "a5"},
                               {"//a//a//b", "b3 b6 b7"},
                               {"//a[b]", "a1 a2 a3 a5"},
                               {"//a/..", "r b2 c1 a4"},
                               {"//b/../..", "r b2 a4"},
                               // b3's parent comes after b4's, which holds it.
                               {"//b[last()]/..", "a1 a2 a3 a5"},
                               {"//a//.", "a1 b1 b2 a2 b3 b4 a3 b5 a4 a5 b6 b7"},
                               {"//a//..", "r a1 b2 a2 a3 c1 a4 a5"},
                               {"//a//../b", "b1 b2 b3 b4 b5 b6 b7"},
                               // Children of nested members are nested again.
                               {"//*/*/*", "b1 b2 a2 b3 b4 b5 a4 a5 b6 b7"},
                               {"//*/*/*/*", "a2 b3 a5 b6 b7"},
                               {"//a/../*", "a1 a2 a3 c1 a4 a5"},
                               {"//*/..", "r a1 b2 a2 a3 c1 a4 a5"},
                               {".//b", "b1 b2 b3 b4", "a1"},
                               {"//b", "b1 b2 b3 b4 b5 b6 b7", "a2"},
                               {"/r/a", "a1 a3", "a2"},
                               {"../../..//a", "a2", "b3"},
                           });
}

// Child steps over members nested in each other: a member below a child
// that an earlier member's way down already passed must not push the
// holder on past its later children.
TEST(Path, ChildStepsOverNestedMembersKeepDocumentOrder) {
  Tree first = parse(
      "<r><x><a><q p=''/></a><a><d><c p='' id='inner'/></d></a></x><c p='' id='outer'/></r>");
  // An attribute with an empty value still satisfies [@p]. The nodes with p are q and the two c
  // elements, and their parents are the first a, d and r. Of these d holds inner and r holds
  // outer, and r's child has to come last although r itself comes first.
  expect_cases(first.get(), {{"//*[@p]/../c", "inner outer"}});
  Tree second = parse(
      "<a id='1'><a id='2'><b id='3'><c id='4'><d id='5'><b id='6'/></d></c><c id='7'><b id='8'/>"
      "</c></b><d id='9'/></a></a>");
  // The b elements 3, 6 and 8 have the parents 2, 5 and 7. Node 2 contributes 3 and 9, and the
  // children of 5 and 7 lie inside 3, so 6 and 8 must be slotted in before 9.
  expect_cases(second.get(), {{".//b/../*", "3 6 8 9"}});
  Tree third = parse(
      "<r id='1'><x id='2'><a id='3'><c id='4'/></a><a id='5'><d id='6'><c id='7'/><a id='8'>"
      "<b id='9'/></a></d></a></x><c id='10'/></r>");
  // In the first path the parents of the c elements are 1, 3 and 6. Their children are 2, 4, 7, 8
  // and 10, and the nodes below those are 3 to 9, several of them reached more than once. In the
  // second, the a elements 3, 5 and 8 have the children 4, 6 and 9, of which only 6 has children,
  // namely 7 and 8.
  expect_cases(third.get(), {{"//c/../*//*", "3 4 5 6 7 8 9"}, {"//*/a/*/./*", "7 8"}});
}

// ---- Namespaces in both modes -------------------------------------------

const char kNamespaced[] =
    "<root xmlns='urn:d' xmlns:m='urn:m' id='root'>"
    "<item id='i1' m:kind='x'/>"
    "<m:item id='i2' kind='y'/>"
    "<item xmlns='' id='i3'><m:item id='i4'/></item>"
    "</root>";

TEST(Path, NamespaceMode) {
  Tree tree = parse(kNamespaced);
  // A bare element name matches in whatever namespace, so item finds i1, i2 and i3, while {}item
  // asks for no namespace and finds i3. Attributes differ: @kind matches just an attribute without
  // a namespace, so it selects i2 and not i1, whose kind belongs to urn:m.
  expect_cases(tree.get(), {
                               {"item", "i1 i2 i3"},
                               {"{urn:d}item", "i1"},
                               {"{urn:m}item", "i2"},
                               {"//{urn:m}item", "i2 i4"},
                               {"{}item", "i3"},
                               {"{urn:m}*", "i2"},
                               {"{urn:d}*", "i1"},
                               {"{}*", "i3"},
                               {"{urn:x}*", ""},
                               {"/{urn:d}root", "root"},
                               {"/{}root", ""},
                               // Prefixes by the declarations in scope.
                               {"m:item", "i2"},
                               {"item[@{urn:m}kind='x']", "i1"},
                               {"item[@kind]", "i2"},
                               {"item[@{}kind]", "i2"},
                               {"item[@m:kind]", "i1"},
                               {"/*[{urn:m}item]", "root"},
                               {"/*[{}item]", "root"},
                               {"*[{urn:m}item]", "i3"},
                           });
}

TEST(Path, PlainMode) {
  Tree tree = parse(kNamespaced, DENDREL_PARSE_NO_NS);
  // Names are compared as written in the document. So item misses i2, whose whole name is m:item,
  // and {urn:d}item finds nothing. The namespace declarations are ordinary attributes here and can
  // be tested in predicates, which is how i3 is found by its empty xmlns.
  expect_cases(tree.get(), {
                               {"item", "i1 i3"},
                               {"m:item", "i2"},
                               {"//m:item", "i2 i4"},
                               {"{}item", "i1 i3"},  // no element has a namespace
                               {"{urn:d}item", ""},
                               {"item[@m:kind]", "i1"},
                               {"item[@m:kind='x']", "i1"},
                               {"*[@xmlns='']", "i3"},
                               {"/root[@xmlns:m='urn:m']", "root"},
                           });
}

// ---- Malformed expressions -----------------------------------------------

TEST(Path, MalformedExpressionsAreReportedWithTheirPosition) {
  // Positions are counted from 1. When something is missing at the end, the position is one past
  // the last character, so "a/" reports 3. For an unterminated brace or quote it is that of the
  // opening character: 1 for "{urn:x" and 6 for the quote in "a[@b='x". "1a" fails at 2 because
  // the number 1 is a complete expression by itself.
  const struct {
    const char *expression;
    const char *message;
  } cases[] = {
      {"", "1: expected an expression"},
      {"   ", "4: expected an expression"},
      {"a/", "3: expected a step after '/'"},
      {"//", "3: expected a step after '//'"},
      {"a//", "4: expected a step after '//'"},
      {"a///b", "4: expected a step after '//'"},
      {"1a", "2: expected an operator or the end of the expression"},
      {"a b", "3: expected an operator or the end of the expression"},
      {"a]", "2: expected an operator or the end of the expression"},
      {"...", "3: expected an operator or the end of the expression"},
      {".[1]", "2: a predicate follows a name test only, not '.' or '..'"},
      {"a/..[1]", "5: a predicate follows a name test only, not '.' or '..'"},
      {"{urn:x", "1: unterminated '{': expected '}'"},
      {"{urn:x}", "8: expected a name or '*' after '}'"},
      {"{urn:x}[1]", "8: expected a name or '*' after '}'"},
      {"a[", "3: expected an expression"},
      {"a[]", "3: expected a step, a value or '('"},
      {"a[@", "4: expected an attribute name"},
      {"a[@{u", "4: unterminated '{': expected '}'"},
      {"a[@b", "5: expected ']'"},
      {"a[@b!'x']", "5: expected '=' after '!'"},
      {"a[@b=", "6: expected an expression"},
      {"a[@b='x", "6: unterminated quoted value"},
      {"a[@b=\"x']", "6: unterminated quoted value"},
      {"a[@b='x'", "9: expected ']'"},
      {"a[b='x'", "8: expected ']'"},
      {"a[b=]", "5: expected a step, a value or '('"},
      {"a[1", "4: expected ']'"},
      {"a[last(]", "8: expected a step, a value or '('"},
      {"a[last()-]", "10: expected a step, a value or '('"},
      {"a[first()]", "3: unknown function 'first'"},
      {"a[{u}last()]", "10: expected ']'"},
      {"a[1]b", "5: expected an operator or the end of the expression"},
      // Positions count characters: é is two bytes, one character.
      {"\xc3\xa9/[", "3: expected a step after '/'"},
      {"a[@b='\xc3\xa9\xc3\xa9'", "10: expected ']'"},
  };
  for (const auto &c : cases) {
    // The trace adds the expression to whatever fails in this round, since the assertions below do
    // not name it.
    SCOPED_TRACE(c.expression);
    GError *error = nullptr;
    EXPECT_EQ(dendrel_path_new(c.expression, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, DENDREL_ERROR);
    EXPECT_EQ(error->code, DENDREL_ERROR_PATH);
    EXPECT_STREQ(error->message, c.message);
    // The error belongs to the caller, who frees it.
    g_error_free(error);
    // The same through dendrel_select, and without an error to fill.
    Tree tree = parse("<a/>");
    // g_error_free leaves the pointer as it was. Setting it to null again matters twice: GLib
    // expects an empty error location, and the ASSERT_NE below would otherwise pass on the stale
    // pointer.
    error = nullptr;
    EXPECT_EQ(dendrel_select(tree.get(), c.expression, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->message, c.message);
    g_error_free(error);
    // The error location is optional; without one the null result is the sole sign of failure.
    EXPECT_EQ(dendrel_path_new(c.expression, nullptr), nullptr);
  }
}

TEST(Path, NullArguments) {
  Tree tree = parse("<a><b/></a>");
  GError *error = nullptr;
  EXPECT_EQ(dendrel_path_new(nullptr, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, DENDREL_ERROR_INVALID_ARGUMENT);
  // g_clear_error frees the error and sets the pointer back to null, so the same variable can
  // serve the next call.
  g_clear_error(&error);
  EXPECT_EQ(dendrel_select(nullptr, "b", &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, DENDREL_ERROR_INVALID_ARGUMENT);
  g_clear_error(&error);
  EXPECT_EQ(dendrel_select(tree.get(), nullptr, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, DENDREL_ERROR_INVALID_ARGUMENT);
  g_clear_error(&error);
  // Nothing selected is no failure.
  EXPECT_EQ(dendrel_select(tree.get(), "c", &error), nullptr);
  // An empty selection and a failure both return null, because an empty GList is a null pointer. A
  // caller who needs to tell them apart has to pass an error and look at it.
  EXPECT_EQ(error, nullptr);
  Path path(dendrel_path_new("b", nullptr));
  // Selecting with a compiled path has no error parameter, so a null path or node simply gives
  // null, the same as no match.
  EXPECT_EQ(dendrel_path_select(path.get(), nullptr), nullptr);
  EXPECT_EQ(dendrel_path_select(nullptr, tree.get()), nullptr);
  EXPECT_EQ(dendrel_path_select_first(path.get(), nullptr), nullptr);
  EXPECT_EQ(dendrel_path_select_first(nullptr, tree.get()), nullptr);
  dendrel_path_free(nullptr);
}

// ---- Trees built by hand --------------------------------------------------

TEST(Path, NodesWithoutNameOrTextAndEditedTrees) {
  DendrelNode *top = dendrel_create_node();  // no name at all
  DendrelNode *child = dendrel_create_node();
  dendrel_set_name(child, "x");
  dendrel_add_child(top, child);
  DendrelNode *nameless = dendrel_create_node();
  dendrel_add_child(top, nameless);
  dendrel_set_namespace(child, "");  // an empty URI is no namespace
  Tree tree(top);
  GList *all = dendrel_select(top, "*", nullptr);
  // The wildcard counts the child without a name as well, so both children are selected.
  EXPECT_EQ(g_list_length(all), 2u);
  // g_list_free releases the links of the list alone; the nodes it points to still belong to the
  // tree.
  g_list_free(all);
  // Two rules in one expression: the empty URI set above counts as no namespace, so {}x matches,
  // and a node whose text was not set compares equal to "".
  GList *x = dendrel_select(top, "{}x[.='']", nullptr);
  EXPECT_EQ(g_list_length(x), 1u);
  g_list_free(x);
  GList *named = dendrel_select(top, "//x", nullptr);
  EXPECT_EQ(g_list_length(named), 1u);
  g_list_free(named);
  // A subtree moved elsewhere is found there, with its new top.
  DendrelNode *other = dendrel_create_node();
  dendrel_set_name(other, "other");
  Tree other_tree(other);
  // The child is still below top at this call; no separate detaching step comes first.
  dendrel_add_child(other, child);
  // The path starts from the child and climbs to its top element, so it finds x only if the
  // child's parent link now leads to other.
  GList *moved = dendrel_select(child, "/other/x", nullptr);
  EXPECT_EQ(g_list_length(moved), 1u);
  g_list_free(moved);
}

// ---- Against the reference ------------------------------------------------

// Every document of the W3C suite that gives a tree, in both modes: paths
// made from its own names and values against the reference, and its bytes
// compiled as an expression (nearly always malformed, never a crash).
TEST(Path, CorpusAgainstTheReference) {
  if (corpus_dir().empty()) GTEST_SKIP() << kNoCorpus;
  std::vector<std::string> files = files_below(corpus_dir(), ".xml");
  std::size_t compared = 0;
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    std::string bytes;
    ASSERT_TRUE(read_file(file, &bytes));
    for (DendrelParseFlags flags : {DENDREL_PARSE_DEFAULT, DENDREL_PARSE_NO_NS}) {
      DendrelNode *top = dendrel_parse_data(bytes.data(), static_cast<gssize>(bytes.size()), flags,
                                            nullptr);
      // Documents rejected before their first element give no tree and are passed over; those
      // rejected later still take part with their partial tree.
      if (!top) continue;
      // The choices are steered by the file's own bytes, with no seed passed in.
      dendrel_fuzz::Steer steer(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
      compared += dendrel_fuzz::compare_made_paths(top, steer, 24);
      dendrel_fuzz::Reference reference(top);
      // At most the first 200 bytes are used, and as a C string they end at the first zero byte if
      // there is one. The temporary string lives until the call returns.
      dendrel_fuzz::check_raw_expression(bytes.substr(0, 200).c_str(), reference, top);
      // The tree is held by a plain pointer here, so it is freed by hand, after the last call that
      // uses it.
      dendrel_free_tree(top);
    }
  }
  // This lower bound keeps the test from passing when the corpus yields few or no comparisons.
  EXPECT_GT(compared, 10000u);
}

// Shapes where quadratic work or recursion would show: a chain a million
// deep, a million siblings, and nested matches at every level. A test would
// time out long before a quadratic evaluation of these ended.
std::size_t scaled(std::size_t n) { return std::getenv("DENDREL_QUICK") ? n / 10 : n; }

// Returns the number of nodes selected. Because an error also gives a null list, and so a count of
// 0, the error is checked separately; that check is not fatal and the count is still returned.
std::size_t count(DendrelNode *node, const char *expression) {
  GError *error = nullptr;
  GList *selected = dendrel_select(node, expression, &error);
  EXPECT_EQ(error, nullptr);
  std::size_t n = g_list_length(selected);
  g_list_free(selected);
  return n;
}

TEST(Path, LargeShapesStayLinear) {
  std::size_t n = scaled(1000000);
  std::string chain;
  for (std::size_t i = 0; i < n; ++i) chain += i % 3 == 0 ? "<a>" : i % 3 == 1 ? "<b>" : "<c>";
  // The end tags run from the innermost outwards. The condition compares before it decrements, so
  // the body sees n - 1 down to 0 and the unsigned index does not wrap inside the loop.
  for (std::size_t i = n; i-- > 0;) chain += i % 3 == 0 ? "</a>" : i % 3 == 1 ? "</b>" : "</c>";
  Tree deep = parse(chain);
  ASSERT_TRUE(deep);
  // With n = 1000000 the tags split into 333334 a, 333333 b and 333333 c, since the last index,
  // 999999, is again an a. Each c has a b and an a above it, so all n / 3 are selected, once each
  // despite the huge number of a and b pairs leading to them.
  EXPECT_EQ(count(deep.get(), "//a//b//c"), n / 3);
  EXPECT_EQ(count(deep.get(), "//c[1]"), n / 3);
  EXPECT_EQ(count(deep.get(), "//b/.."), (n + 1) / 3);
  // A node is selected if it has a grandchild, which leaves out the two deepest. The next line
  // asks just for a child and so leaves out one.
  EXPECT_EQ(count(deep.get(), "//*/../.."), n - 2);
  EXPECT_EQ(count(deep.get(), "//.//.."), n - 1);
  // The deepest node's way to the top, from the deepest node.
  DendrelNode *deepest = deep.get();
  while (deepest->children) deepest = static_cast<DendrelNode *>(deepest->children->data);
  EXPECT_EQ(count(deepest, "/a"), 1u);
  EXPECT_EQ(count(deepest, "//c[last()]"), n / 3);

  std::string wide = "<r>";
  // Even indexes get a b child and odd ones none, so (n + 1) / 2 of the a elements match a[b].
  for (std::size_t i = 0; i < n; ++i) wide += i % 2 ? "<a/>" : "<a><b/></a>";
  wide += "</r>";
  Tree flat = parse(wide);
  ASSERT_TRUE(flat);
  EXPECT_EQ(count(flat.get(), "a[last()]"), 1u);
  EXPECT_EQ(count(flat.get(), "a[b]"), (n + 1) / 2);
  // All the a elements share one parent, so r must come out once and not n times. The two paths
  // after it lean on the same merging: if r were kept once per b, a[2] would be looked up half a
  // million times.
  EXPECT_EQ(count(flat.get(), "//a/.."), 1u);
  EXPECT_EQ(count(flat.get(), "//b/../.."), 1u);
  EXPECT_EQ(count(flat.get(), "//b/../../a[2]"), 1u);
  // The 2 stands for r, which is first at the top, and the first a below r. Each b is the first
  // child of its own a and adds the rest.
  EXPECT_EQ(count(flat.get(), "//*[1]"), 2 + (n + 1) / 2);
}

// A compiled path is only read: threads share one on trees of their own.
TEST(Path, OnePathSharedByThreads) {
  Path path(dendrel_path_new("//book[@lang][last()]/title", nullptr));
  ASSERT_TRUE(path);
  std::vector<std::thread> threads;
  // The vector has its full size before a thread starts, and each thread writes to its own
  // element, so no lock is needed and no element moves.
  std::vector<std::string> results(4);
  for (std::size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] {
      Tree tree(dendrel_parse_string(kCatalog));
      for (int round = 0; round < 200; ++round) {
        GList *selected = dendrel_path_select(path.get(), tree.get());
        // Each round overwrites the result, so the comparison at the end sees the last round of
        // each thread.
        results[t] = ids(selected);
        g_list_free(selected);
      }
    });
  // Joining comes before the results are read and before path, which the threads hold by
  // reference, goes out of scope.
  for (std::thread &thread : threads) thread.join();
  // The books with a lang are b1 and b3; the last of them is b3, whose title is t5.
  for (const std::string &result : results) EXPECT_EQ(result, "t5");
}

// Inputs that once broke the fuzz_path target.
TEST(Path, FuzzRegressionsStayFixed) {
  std::string dir = std::string(DENDREL_SOURCE_DIR) + "/fuzz/regressions/path";
  GDir *handle = g_dir_open(dir.c_str(), 0, nullptr);
  // Without the directory there is nothing to replay, and the test ends as passed.
  if (!handle) return;
  // The entry name belongs to the GDir and must not be freed; it is a bare file name, so the
  // directory is put in front of it again below.
  while (const char *entry = g_dir_read_name(handle)) {
    SCOPED_TRACE(entry);
    gchar *data = nullptr;
    gsize length = 0;
    ASSERT_TRUE(g_file_get_contents((dir + "/" + entry).c_str(), &data, &length, nullptr));
    // The length goes along with the data, so zero bytes inside an input count as part of it.
    dendrel_fuzz::run_path(reinterpret_cast<const uint8_t *>(data), length);
    g_free(data);
  }
  g_dir_close(handle);
}

}  // namespace
