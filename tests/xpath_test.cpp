// The full expression language: axes, functions, operators, prefixes and the
// value functions on small documents written for them, malformed and deeply
// nested expressions, and the library against libxml2's XPath (through
// Debian's python3-lxml) over generated documents and expressions.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dendrel.h"
#include "support/owners.h"
#include "support/path_cases.h"
#include "support/path_results.h"

namespace {

// In document order the ids are s, i1, n1, i2, g1, i3, i4, i5, and the expected lists follow that
// order. i4 has no price and i5's is not a number, which the sums, comparisons and attribute tests
// below depend on. The lang on i1 is a plain attribute, not xml:lang, so lang('en') selects
// nothing here.
const char kShop[] =
    "<shop id='s'>"
    "<item id='i1' price='10' lang='en'>Apple<note id='n1'>red</note></item>"
    "<item id='i2' price='2.5'>Pear</item>"
    "<group id='g1'><item id='i3' price='4'>Plum</item><item id='i4'>Fig</item></group>"
    "<item id='i5' price='x'>Lind, A.</item>"
    "</shop>";

// Selected elements are compared by their ids, joined with spaces, and attribute or text values
// are joined with '|'. Results come in document order even for the axes that run backwards, while
// a position predicate counts along the axis: preceding-sibling::* from the last item gives i1 i2
// g1, yet its [1] is g1, the nearest.
TEST(XPath, EveryAxis) {
  Tree tree = parse(kShop);
  // Text is not among the children, so index 2 is g1 and its first child is i3.
  DendrelNode *i3 = static_cast<DendrelNode *>(
      static_cast<DendrelNode *>(g_list_nth_data(tree.get()->children, 2))->children->data);
  // A step from several nodes gives the union of what each one finds, without duplicates. For
  // //item/following-sibling::*[1], i1 gives i2, i2 gives g1, i3 gives i4, and i4 and i5 give
  // nothing: i2 g1 i4. A price of x compares as NaN, so i5 drops out of [@price < 5]. In
  // //i4/preceding::* the i4 is an element name, which no element has, hence the empty result.
  expect_cases(tree.get(), {
                               {"child::item", "i1 i2 i5"},
                               {"descendant::item", "i1 i2 i3 i4 i5"},
                               {"descendant-or-self::*[@id='s' or @id='g1']", "s g1"},
                               {"//note/parent::item", "i1"},
                               {"//note/ancestor::*", "s i1"},
                               {"//note/ancestor-or-self::*", "s i1 n1"},
                               {"item[1]/following-sibling::*", "i2 g1 i5"},
                               // Taken in one walk, over nested members.
                               {"//item/following-sibling::item", "i2 i4 i5"},
                               {"//*[@price]/following-sibling::*[@price < 5]", "i2"},
                               {"//item/following-sibling::*[1]", "i2 g1 i4"},
                               {"//note/following-sibling::*", ""},
                               {"item[last()]/preceding-sibling::*", "i1 i2 g1"},
                               {"item[last()]/preceding-sibling::*[1]", "g1"},
                               {"//note/following::*", "i2 g1 i3 i4 i5"},
                               {"//i4/preceding::*", ""},
                               {"//*[@id='i4']/preceding::*", "i1 n1 i2 i3"},
                               {"//*[@id='i4']/preceding::*[1]", "i3"},
                               {"//*[@id='i4']/ancestor::*[last()]", "s"},
                               {"self::shop", "s"},
                               {"//item/@price", "10|2.5|4|x"},
                               {"//@*[name()='lang']", "en"},
                               {"//item/text()", "Apple|Pear|Plum|Fig|Lind, A."},
                               {"//text()", "Apple|red|Pear|Plum|Fig|Lind, A."},
                               {"//item[@price]/@price/..", "i1 i2 i3 i5"},
                               {"//@price/ancestor::group", "g1"},
                               {"//node()[@id='g1']", "g1"},
                               {"(//item)[2]", "i2"},
                               {"(//item)[last()]", "i5"},
                               {"(//item | //note)[position() > 3]", "i3 i4 i5"},
                               {"//note | //group | //note", "n1 g1"},
                               {"/", ""},
                               {"/..", ""},
                               {"//comment() | //processing-instruction('x')", ""},
                           });
  // Here the context is an inner element. preceding:: leaves out ancestors, so g1 is missing from
  // that axis, and a leading '/' still starts above the top element wherever the context stands.
  expect_cases(i3, {
                       {"following::*", "i4 i5"},
                       {"preceding::item", "i1 i2"},
                       {"ancestor::*", "s g1"},
                       {"../following-sibling::item", "i5"},
                       {"/shop/item[2]", "i2"},
                   });
}

// Each case checks the string form of one result. Numbers are written with as many digits as they
// need and without an exponent, and a negative zero is written as 0, as round(-0.4) shows.
TEST(XPath, FunctionsAndOperators) {
  Tree tree = parse(kShop);
  // substring() rounds its arguments and keeps positions from the start up to, not including,
  // start plus length: 1.5 and 2.6 become 2 and 3, so positions 2 to 4 give 234, while 0 and 3
  // keep only positions below 3, giving 12. A predicate after // counts within each parent: last()
  // picks i5 in the shop and i4 in the group, so the count is 2. A comparison with a node-set
  // holds if one member satisfies it, which is why both = 4 and != 4 are true of the prices.
  expect_cases(tree.get(), {
                               {"count(//item)", "5"},
                               {"sum(//item[@id!='i5']/@price)", "16.5"},
                               {"sum(//@price)", "NaN"},
                               {"count(//item[@price > 3])", "2"},
                               {"//item[contains(., 'Lind')]", "i5"},
                               {"//item[starts-with(., 'P')]", "i2 i3"},
                               {"string(//item)", "Applered"},
                               {"string(/)", "AppleredPearPlumFigLind, A."},
                               {"concat('a', 1, true())", "a1true"},
                               {"substring('12345', 1.5, 2.6)", "234"},
                               {"substring('12345', 0, 3)", "12"},
                               {"substring('12345', 0 div 0, 3)", ""},
                               {"substring('12345', -42, 1 div 0)", "12345"},
                               {"substring-before('1999/04/01', '/')", "1999"},
                               {"substring-after('1999/04/01', '/')", "04/01"},
                               {"string-length('\xc3\xa9t\xc3\xa9')", "3"},
                               {"normalize-space('  a \t b  ')", "a b"},
                               {"translate('bar', 'abc', 'ABC')", "BAr"},
                               {"translate('--aaa--', 'abc-', 'ABC')", "AAA"},
                               {"boolean(//note)", "true"},
                               {"not(//missing)", "true"},
                               {"true() and false()", "false"},
                               {"1 = 1.0", "true"},
                               {"'1' = 1", "true"},
                               {"//item/@price = 4", "true"},
                               {"//item/@price != 4", "true"},
                               {"//item/@price > 10", "false"},
                               {"//item = 'Pear'", "true"},
                               {"//item = //note", "false"},
                               {"//note = 'red' and //group", "true"},
                               {"//missing = //missing", "false"},
                               {"//missing != 1", "false"},
                               {"//note = true()", "true"},
                               {"number('  -2.5 ')", "-2.5"},
                               {"number('1e3')", "NaN"},
                               {"number(true())", "1"},
                               {"7 mod 3", "1"},
                               {"-7 mod 3", "-1"},
                               {"7 div 2", "3.5"},
                               {"1 div 0", "Infinity"},
                               {"-1 div 0", "-Infinity"},
                               {"0 div 0", "NaN"},
                               {"0.1 + 0.2", "0.30000000000000004"},
                               {"1 div 3", "0.3333333333333333"},
                               {"100000000000000000000", "100000000000000000000"},
                               {"0.000001", "0.000001"},
                               {"- - 3", "3"},
                               {"2 * 3 - 1", "5"},
                               {"floor(-2.5)", "-3"},
                               {"ceiling(-2.5)", "-2"},
                               {"round(2.5)", "3"},
                               {"round(-2.5)", "-2"},
                               {"round(-0.4)", "0"},
                               {"1 < 2 = true()", "true"},
                               {"local-name(//note)", "note"},
                               {"name(/)", ""},
                               {"count(//item[last()])", "2"},
                               {"//item[position() = last() - 1]", "i2 i3"},
                               {"//item[lang('en')]", ""},
                           });
}

// The language of an element is the xml:lang on itself or on its nearest ancestor that has one. A
// shorter tag matches up to a hyphen and case is ignored, so both en and EN-gb match en-GB.
TEST(XPath, LangAndNames) {
  Tree tree = parse(
      "<doc xmlns:p='urn:p' xml:lang='en-GB' id='d'><p:a id='a' p:k='v'/>"
      "<b id='b' xml:lang='fr'><c id='c'/></b></doc>");
  // a inherits en-GB from doc. c inherits fr from b, whose nearer declaration hides the one on
  // doc, so neither b nor c answers to en.
  expect_cases(tree.get(), {
                               {"//*[lang('en')]", "d a"},
                               {"//*[lang('EN-gb')]", "d a"},
                               {"//*[lang('fr')]", "b c"},
                               {"//@xml:lang", "en-GB|fr"},
                               {"name(//p:a)", "p:a"},
                               {"local-name(//p:a)", "a"},
                               {"namespace-uri(//p:a)", "urn:p"},
                               {"name(//@p:k)", "p:k"},
                               {"namespace-uri(//@p:k)", "urn:p"},
                               {"namespace-uri(//b)", ""},
                           });
}

// name() gives a prefix that names the URI where the node stands: a prefix
// that a declaration further in binds to another URI is none of its own.
// Of two prefixes for one URI, a faithful tree knows the start tag's; any
// other tree takes the one the writers take, the later.
TEST(XPath, NameGivesAPrefixBoundWhereTheNodeStands) {
  // Inside s the inner declaration turns p to urn:2, which leaves q as the only prefix for urn:1.
  // Directly under r both p and q name urn:1, and d adds the default namespace as a third way to
  // write it.
  const std::string document =
      "<r xmlns:p='urn:1' xmlns:q='urn:1'><s xmlns:p='urn:2'><q:a q:k='v'/><p:b/></s>"
      "<p:c/><d xmlns='urn:1'><q:e/></d></r>";
  // The two expectations belong to the default parse and to the faithful one. They differ only
  // where several prefixes fit: c is q:c by the later declaration but p:c by its start tag, and e
  // is unprefixed by the nearer default namespace but q:e by its start tag.
  struct Case {
    const char *expression, *read, *faithful;
  };
  const Case cases[] = {
      {"name(//*[local-name()='a'])", "q:a", "q:a"},
      {"name(//@*)", "q:k", "q:k"},
      {"name(//*[local-name()='b'])", "p:b", "p:b"},
      {"name(//*[local-name()='c'])", "q:c", "p:c"},
      {"name(//*[local-name()='d'])", "d", "d"},
      {"name(//*[local-name()='e'])", "e", "q:e"},
  };
  Tree read = parse(document);
  Tree faithful = parse(document, DENDREL_PARSE_FAITHFUL);
  for (const Case &c : cases) {
    EXPECT_EQ(path_result(read.get(), c.expression), c.read) << c.expression;
    EXPECT_EQ(path_result(faithful.get(), c.expression), c.faithful) << c.expression;
  }
  // A renamed element whose start tag's prefix names another URI now.
  DendrelNode *b = dendrel_path_select_first(Path(dendrel_path_new("//*[local-name()='b']", nullptr)).get(),
                                             faithful.get());
  // The lines below change the node, so a failed selection must end the test here.
  ASSERT_TRUE(b);
  // The start tag gave b the prefix p, which means urn:2 inside s. Once b is in urn:1 that prefix
  // would be wrong, so even the faithful tree must fall back on q.
  dendrel_set_namespace(b, "urn:1");
  EXPECT_EQ(path_result(faithful.get(), "name(//*[local-name()='b'])"), "q:b");
}

// The nodes the tree holds: comments and processing instructions are none,
// node() is an element, and an element's text its one text node, before its
// children, whatever stood where.
TEST(XPath, TheTreeModel) {
  // The pieces a and c around e are joined by a newline into the one text node a\nc. The string
  // value of r is that text followed by the text of its descendants, so b comes last. For the same
  // reason the text counts as a preceding sibling of e, although c stood after e in the source.
  Tree tree = parse("<r id='r'>a<!--c--><?pi x?><e id='e'>b</e>c<f id='f'/></r>");
  expect_cases(tree.get(), {
                               {"node()", "e f"},
                               {"text()", "a\nc"},
                               {"string(.)", "a\ncb"},
                               {"count(//comment())", "0"},
                               {"e/preceding-sibling::text()", "a\nc"},
                               {"text()/following-sibling::*", "e f"},
                           });
}

// Prefixes resolve in one of two ways: from the declarations in the tree, or from a list given
// when the path is made, which then replaces the tree's own.
TEST(XPath, PrefixesFromTheScopeOrGiven) {
  const char svg[] =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:inkscape='urn:ink' id='top'>"
      "<g id='g1' inkscape:groupmode='layer'><rect id='r1' width='10'/></g>"
      "<g id='g2'><rect id='r2' width='20'/></g>"
      "<text id='t' xml:lang='fr'>Bonjour</text></svg>";
  // No declaration binds the prefix svg, since the document uses that namespace as its default.
  // That is why //svg:rect fails while the unprefixed //rect matches. The number in each error is
  // the 1-based position of the prefix in the expression: nope starts at character 6 of
  // //x[@nope:a].
  Tree tree = parse(svg);
  // The document's own prefixes, and unprefixed names in any namespace.
  expect_cases(tree.get(), {
                               {"//g[@inkscape:groupmode='layer']", "g1"},
                               {"//inkscape:*", ""},
                               {"//*[@xml:lang='fr']", "t"},
                               {"//rect/@width", "10|20"},
                               {"//svg:rect", "error 3: unbound prefix 'svg'"},
                               {"//x[@nope:a]", "error 6: unbound prefix 'nope'"},
                           });
  // The message itself starts with the position; the word error in the cases above is not part of
  // it.
  GError *error = nullptr;
  EXPECT_EQ(dendrel_select(tree.get(), "//svg:rect", &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, DENDREL_ERROR_PATH);
  EXPECT_STREQ(error->message, "3: unbound prefix 'svg'");
  g_clear_error(&error);
  // These three calls take no GError, so the unbound prefix shows only as a null or NaN result.
  Path unbound(dendrel_path_new("//svg:rect", nullptr));
  EXPECT_EQ(dendrel_path_select(unbound.get(), tree.get()), nullptr);
  EXPECT_EQ(dendrel_path_string(unbound.get(), tree.get()), nullptr);
  EXPECT_TRUE(std::isnan(dendrel_path_number(unbound.get(), tree.get())));

  // Given bindings, and then only those and xml.
  const char *const given[] = {"svg", "http://www.w3.org/2000/svg", "i", "urn:ink", nullptr};
  // The list holds prefix and URI pairs and ends with a null. What has to match is the URI: i
  // finds the attribute that the document writes with inkscape. The form with the URI in braces
  // needs no prefix at all.
  expect_cases(tree.get(),
               {
                   {"//svg:rect/@width", "10|20"},
                   {"//svg:g[@i:groupmode]", "g1"},
                   {"//svg:*[@xml:lang]", "t"},
                   {"count(//svg:g)", "2"},
                   {"//{http://www.w3.org/2000/svg}rect", "r1 r2"},
               },
               given);
  // A list holding only the terminator still counts as given bindings. The document's inkscape is
  // therefore unbound, while xml stays bound without being listed, so //xml:x is an empty result
  // and not an error.
  const char *const none[] = {nullptr};
  EXPECT_EQ(path_result(tree.get(), "//inkscape:x", none), "error 3: unbound prefix 'inkscape'");
  EXPECT_EQ(path_result(tree.get(), "//xml:x", none), "");

  // A tree read without namespace processing keeps prefixes in names: a
  // prefix that an xmlns: attribute declares matches names as stored.
  Tree plain = parse(svg, DENDREL_PARSE_NO_NS);
  // In this mode xmlns is an ordinary attribute, so /svg/@xmlns can select it.
  expect_cases(plain.get(), {
                                {"//g[@inkscape:groupmode]", "g1"},
                                {"//@xml:lang", "fr"},
                                {"/svg/@xmlns", "http://www.w3.org/2000/svg"},
                                {"//svg:rect", "error 3: unbound prefix 'svg'"},
                            });
}

// The kind of result comes from the expression alone, before any tree is involved. Asking for
// another kind either converts, as for strings and numbers, or gives null, as when elements are
// asked of a number.
TEST(XPath, ValuesStringsAndNumbers) {
  Tree tree = parse(kShop);
  Path prices(dendrel_path_new("//item/@price", nullptr));
  GList *list = dendrel_path_select_values(prices.get(), tree.get());
  // i4 has no price, so five items give four values. The assertion also guards the read of
  // list->data below.
  ASSERT_EQ(g_list_length(list), 4u);
  // The strings are the tree's own.
  DendrelNode *first = static_cast<DendrelNode *>(tree.get()->children->data);
  // This compares addresses, not characters. Since the strings belong to the tree, the caller
  // frees the list links alone, and the strings last no longer than the attributes they come from.
  EXPECT_EQ(list->data, dendrel_get_attribute_value(first, "price"));
  g_list_free(list);
  EXPECT_EQ(dendrel_path_select(prices.get(), tree.get()), nullptr);  // no elements
  EXPECT_EQ(dendrel_path_result(prices.get()), DENDREL_PATH_VALUES);

  Path count(dendrel_path_new("count(//item)", nullptr));
  EXPECT_EQ(dendrel_path_number(count.get(), tree.get()), 5);
  EXPECT_EQ(dendrel_path_result(count.get()), DENDREL_PATH_NUMBER);
  EXPECT_EQ(dendrel_path_select(count.get(), tree.get()), nullptr);
  EXPECT_EQ(dendrel_path_select_values(count.get(), tree.get()), nullptr);
  // Only 2.5 and 4 are below 5. The price x is NaN, fails the comparison and so stays out of the
  // sum, which would otherwise be NaN.
  Path sum(dendrel_path_new("sum(//item[@price < 5]/@price)", nullptr));
  EXPECT_EQ(dendrel_path_number(sum.get(), tree.get()), 6.5);
  Path items(dendrel_path_new("//item", nullptr));
  // Unlike the selected values, this string is a new one that the caller frees. A node-set
  // converts through its first node in document order, here i1 with its note.
  char *text = dendrel_path_string(items.get(), tree.get());
  EXPECT_STREQ(text, "Applered");
  g_free(text);
  // The number of a node-set is the number of its string, and Applered is none.
  EXPECT_TRUE(std::isnan(dendrel_path_number(items.get(), tree.get())));
  // The [2] counts within each parent, so it picks i2 and i4. i4 has no price, which leaves 2.5 as
  // the only value.
  Path price(dendrel_path_new("//item[2]/@price", nullptr));
  EXPECT_EQ(dendrel_path_number(price.get(), tree.get()), 2.5);
  // A boolean converts to 1 or 0: five items are more than 4, so the answer is 1.
  Path test(dendrel_path_new("count(//item) > 4", nullptr));
  EXPECT_EQ(dendrel_path_result(test.get()), DENDREL_PATH_BOOLEAN);
  EXPECT_EQ(dendrel_path_number(test.get(), tree.get()), 1);
  // A union of elements and attributes has a kind of its own, neither elements nor values.
  Path both(dendrel_path_new("//note | //note/@id", nullptr));
  EXPECT_EQ(dendrel_path_result(both.get()), DENDREL_PATH_NODES);
  EXPECT_EQ(path_result(tree.get(), "//note | //note/@id"), "n1");

  // Null arguments.
  EXPECT_EQ(dendrel_path_select_values(nullptr, tree.get()), nullptr);
  EXPECT_EQ(dendrel_path_select_values(prices.get(), nullptr), nullptr);
  EXPECT_EQ(dendrel_path_string(nullptr, tree.get()), nullptr);
  EXPECT_TRUE(std::isnan(dendrel_path_number(count.get(), nullptr)));
  // A null path has no expression to judge by and reports the elements kind, so this answer alone
  // does not show that a path is valid.
  EXPECT_EQ(dendrel_path_result(nullptr), DENDREL_PATH_ELEMENTS);
  GError *error = nullptr;
  // A missing argument has its own error code, apart from the one for a malformed expression.
  EXPECT_FALSE(dendrel_path_check(nullptr, tree.get(), &error));
  EXPECT_EQ(error->code, DENDREL_ERROR_INVALID_ARGUMENT);
  // GLib wants an error variable to be null before it is passed on again, and g_clear_error both
  // frees the error and resets the variable.
  g_clear_error(&error);
  EXPECT_EQ(dendrel_path_new_with_namespaces(nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error->code, DENDREL_ERROR_INVALID_ARGUMENT);
  g_clear_error(&error);
}

// These expressions are refused when the path is made, without a tree. That covers type errors,
// such as count(1), as well as broken syntax.
TEST(XPath, MalformedExpressions) {
  // Each message begins with the 1-based position of the trouble. When something is missing at the
  // end, that is one past the last character: a[1 has three characters and fails at 4. An
  // unterminated literal is reported at its opening quote, and a call with the wrong number of
  // arguments at the function's name.
  const PathCase cases[] = {
      {"count()", "1: wrong number of arguments for count()"},
      {"concat('a')", "1: wrong number of arguments for concat()"},
      {"not(1, 2)", "1: wrong number of arguments for not()"},
      {"//a[nosuch(.)]", "5: unknown function 'nosuch'"},
      {"count(1)", "1: count() takes a node-set"},
      {"1 | //a", "1: '|' joins node-sets only"},
      {"'x'/a", "4: predicates and steps follow node-sets only"},
      {"$v", "1: variables are not supported"},
      {"namespace::*", "1: the namespace axis is not supported"},
      {"a/sideways::*", "3: unknown axis"},
      {"a[1", "4: expected ']'"},
      {"(a", "3: expected ')'"},
      {"a/", "3: expected a step after '/'"},
      {"1 +", "4: expected an expression"},
      {"a and", "6: expected an expression"},
      {"a ! b", "3: expected '=' after '!'"},
      {"1:", "2: unexpected ':'"},
      {"@", "2: expected an attribute name"},
      {"a/child::(", "10: expected a name test"},
      {"'open", "1: unterminated quoted value"},
      {"a#", "2: unexpected character"},
  };
  for (const PathCase &c : cases) {
    GError *error = nullptr;
    EXPECT_EQ(dendrel_path_new(c.expression, &error), nullptr) << c.expression;
    // The checks below read the error, so a missing one must end the test first.
    ASSERT_NE(error, nullptr) << c.expression;
    EXPECT_EQ(error->code, DENDREL_ERROR_PATH);
    EXPECT_STREQ(error->message, c.expected);
    g_error_free(error);
  }
}

// What the step language refused and the full one reads.
TEST(XPath, ExpressionsTheStepsRefused) {
  // Numeric predicates are compared with positions that start at 1, so 0, last()+1 (3 of 2 here)
  // and a number far too large for an integer select nothing and must not wrap round to a real
  // position. A predicate holding a node-set is true when the set is not empty, which makes [.]
  // and [..] true for both b elements.
  Tree tree = parse("<a id='a'><b id='b1' c='1'/><b id='b2' c='2'>t<d id='d'/></b></a>");
  expect_cases(tree.get(), {
                               {"@id", "a"},
                               {"b/@c", "1|2"},
                               {"b/text()", "t"},
                               {"b[@*]", "b1 b2"},
                               {"b[@c=1]", "b1"},
                               {"b[.]", "b1 b2"},
                               {"b[0]", ""},
                               {"b[99999999999999999999999]", ""},
                               {"b[last()+1]", ""},
                               {"b[..]", "b1 b2"},
                               {"b[d]/d", "d"},
                           });
}

// Nesting is bounded: deep expressions fail cleanly, with no recursion that
// grows with the expression.
TEST(XPath, DeepNestingFailsCleanly) {
  Tree tree = parse("<a><b/></a>");
  // A hundred thousand levels would exhaust the stack if each one took a call. The chains of '-'
  // and of 1+ are well formed apart from their length, so only the bound can refuse them, and they
  // show that operators count towards it as brackets do.
  for (const char *open : {"(", "a[", "not(", "-", "1+", "a|"}) {
    std::string expression;
    for (int i = 0; i < 100000; ++i) expression += open;
    expression += "1";
    GError *error = nullptr;
    EXPECT_EQ(dendrel_path_new(expression.c_str(), &error), nullptr) << open;
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, DENDREL_ERROR_PATH);
    g_error_free(error);
  }
  // Nesting within the bound works.
  std::string nested;
  for (int i = 0; i < 100; ++i) nested += "(";
  nested += "count(//b)";
  for (int i = 0; i < 100; ++i) nested += ")";
  EXPECT_EQ(path_result(tree.get(), nested.c_str()), "1");
  // The chain has 300 additions and must pass, so the bound on such chains lies between 300 and
  // the 100000 refused above.
  std::string chain = "0";
  for (int i = 0; i < 300; ++i) chain += "+1";
  EXPECT_EQ(path_result(tree.get(), chain.c_str()), "300");
}

// Shapes where quadratic work would show.
// A tree spoiled through the public fields, with null children and a null
// attribute record, is queried as the same tree without them: every axis
// and the functions that walk pass the nulls over.
TEST(XPath, NullChildrenAndAttributeRecordsArePassedOver) {
  // The list covers forward and backward axes, positions, attributes, string values and lang(),
  // since a null could be dereferenced or counted as a node in any of them.
  const char *expressions[] = {
      "/shop/*", "//*", "//item[@price]", "//group/*[last()]", "//*[@id='i4']/preceding::*",
      "//note/following::*", "item[1]/following-sibling::*", "item[last()]/preceding-sibling::*",
      "(//*)[3]", "//*[position() < 3]", "//item/@price", "//@*", "//*[@lang]", "//note/..",
      "count(//*)", "string(.)", "count(//@*)", "//item[contains(., 'Fig')]", "//text()",
      "//note/following::text()", "//*[lang('en')]", "//*[@id='i5']/preceding::text()",
  };
  // The expected results come from an untouched copy of the same document, so expressions can be
  // added without working out their answers.
  Tree clean = parse(kShop);
  Tree spoiled = parse(kShop);
  DendrelNode *shop = spoiled.get();
  // The nulls end up first, in the middle and last. The 3 in the next line counts the null just
  // prepended, so the list becomes null, i1, i2, null, g1, i5, null.
  shop->children = g_list_prepend(shop->children, nullptr);
  shop->children = g_list_insert(shop->children, nullptr, 3);
  shop->children = g_list_append(shop->children, nullptr);
  DendrelNode *group = by_id(shop, "g1");
  group->children = g_list_append(group->children, nullptr);
  DendrelNode *i1 = by_id(shop, "i1");
  // With the null first in the list, an attribute lookup meets it before id, price or lang.
  i1->attributes = g_list_prepend(i1->attributes, nullptr);
  for (const char *expression : expressions)
    EXPECT_EQ(path_result(shop, expression), path_result(clean.get(), expression)) << expression;
  // The records are the caller's to mend before the tree is released.
  shop->children = g_list_remove_all(shop->children, nullptr);
  group->children = g_list_remove_all(group->children, nullptr);
  i1->attributes = g_list_remove_all(i1->attributes, nullptr);
}

// No time is measured here. Quadratic work at 100000 nodes would mean some ten thousand million
// steps, and would show as a run that hardly ends.
TEST(XPath, LargeShapesStayLinear) {
  // Setting DENDREL_QUICK, to whatever value, cuts the shapes to a tenth.
  std::size_t n = std::getenv("DENDREL_QUICK") ? 10000 : 100000;
  std::string chain;
  for (std::size_t i = 0; i < n; ++i) chain += "<a>";
  for (std::size_t i = 0; i < n; ++i) chain += "</a>";
  Tree deep = parse(chain);
  ASSERT_TRUE(deep);
  // Every a from the third level down counts once, although the deeper ones can be reached through
  // very many pairs of ancestors. Duplicates have to be dropped at each step, not at the end.
  EXPECT_EQ(path_result(deep.get(), "count(//a//a//a)"), std::to_string(n - 2));
  // Elements 2 to n have the parents 1 to n - 1, all different.
  EXPECT_EQ(path_result(deep.get(), "count((//a)[position() > 1]/..)"), std::to_string(n - 1));
  // The outermost a has no ancestor a. Each of the others is the only child of its parent, so [1]
  // keeps them all.
  EXPECT_EQ(path_result(deep.get(), "count(//a[ancestor::a][1])"), std::to_string(n - 1));
  // Each climb up the chain stops where an earlier one passed.
  EXPECT_EQ(path_result(deep.get(), "count(//a[following::*])"), "0");
  std::string wide = "<r>";
  for (std::size_t i = 0; i < n; ++i) wide += "<a/>";
  wide += "</r>";
  Tree flat = parse(wide);
  // The n + 1 elements are r and its children. r and the last a have nothing after them, which
  // leaves n - 1.
  EXPECT_EQ(path_result(flat.get(), "count(//*[following::*])"), std::to_string(n - 1));
  EXPECT_EQ(path_result(flat.get(), "count(//a[preceding-sibling::a])"), std::to_string(n - 1));
  EXPECT_EQ(path_result(flat.get(), "count(a[last()]/preceding-sibling::a[1])"), "1");
}

// [following::T] asks only whether the axis holds a T: the answers that
// climbs keep for the nodes they pass must be those of the whole axis,
// which count() reads without them.
TEST(XPath, FollowingInAPredicateAgreesWithItsCount) {
  // Siblings, and chains of elements left open to the end.
  std::string document = "<r>";
  // Closing tags still owed, outermost first. Six elements (i = 3, 10, 17, 24, 31 and 38) stay
  // open, so everything added after each one nests inside it.
  std::vector<std::string> open;
  for (int i = 0; i < 40; ++i) {
    document += i % 3 ? "<a>" : "<b x='1'>";
    if (i % 4 == 1) document += "<c/><b/>";
    if (i % 5 == 2) document += "<a><c><b x='2'/></c></a>";
    if (i % 7 == 3)
      open.push_back(i % 3 ? "</a>" : "</b>");
    else
      document += i % 3 ? "</a>" : "</b>";
  }
  // Closing runs from the innermost outwards. Each closed element gets an a as its next sibling,
  // so a climb from inside finds something new at every level.
  for (auto end = open.rbegin(); end != open.rend(); ++end) document += *end + "<a/>";
  document += "<c/></r>";
  Tree tree = parse(document);
  ASSERT_TRUE(tree);
  // The tests range from one that nearly every element satisfies to one that none does. The last b
  // with x='2' is added at i = 37, so the answer for it changes from true to false within the
  // document, where a wrongly kept answer would show.
  for (const char *test : {"*", "b", "c", "b[@x='2']", "a[following::c]", "nothing"}) {
    std::string step = std::string("following::") + test;
    // Different starting sets visit the tree in different patterns, and so reach the kept answers
    // by different climbs.
    for (const char *from : {"//*", "//a", "//c", "//b/*"}) {
      // For the test c from //a this compares //a[following::c] with //a[count(following::c) > 0],
      // which must select the same elements.
      std::string kept = std::string(from) + "[" + step + "]";
      std::string counted = std::string(from) + "[count(" + step + ") > 0]";
      EXPECT_EQ(path_result(tree.get(), kept.c_str()), path_result(tree.get(), counted.c_str()))
          << kept;
    }
  }
}

// ---- Against libxml2 ------------------------------------------------------

std::string unescape(const std::string &text) {
  // Turns backslash t into a tab and backslash n into a newline; before another character the
  // backslash is simply dropped, so a doubled one gives one. It must run after fields(), because a
  // tab restored earlier would be taken for a separator.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    // Stepping over the escaped character here keeps it from starting an escape of its own: two
    // backslashes and an n give a backslash and an n, not a newline.
    char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
  }
  return out;
}

// Splits at every tab and keeps empty fields, so an empty node list does not shift the fields
// after it. Even an empty line gives one field, which makes f[0] valid for the caller.
std::vector<std::string> fields(const std::string &line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

// libxml2 prints fifteen significant digits, this library as many as the
// number needs: numbers are compared as numbers.
bool same_string_value(const std::string &got, const std::string &expected) {
  // Ordinary strings, and NaN on both sides, are settled here; what follows matters only for two
  // numbers written differently.
  if (got == expected) return true;
  char *end_got = nullptr, *end_expected = nullptr;
  // g_ascii_strtod reads a point as the decimal sign in every locale, which strtod does not.
  double a = g_ascii_strtod(got.c_str(), &end_got), b = g_ascii_strtod(expected.c_str(), &end_expected);
  // Both strings must be numbers to their last character, so 10 and 10a stay different. Empty
  // strings need their own check because they parse as 0 with nothing left over.
  if (got.empty() || expected.empty() || *end_got || *end_expected) return false;
  // The tolerance is relative for values above 1 and absolute below. 0.333333333333333 and
  // 0.3333333333333333 differ by about 3e-16 and pass.
  return std::fabs(a - b) <= 1e-12 * std::fmax(1, std::fabs(b));
}

// Every case that tests/xpath_lxml.py writes for seed and documents (in
// mode, "extra" or "names", when given), through the library; the counts
// compared.
struct Agreement {
  // compared stays 0 when the script could not be run or ended with a failure, which
  // expect_agreement() takes as the sign to skip. Otherwise each case also counts under nodes or
  // scalars, by the kind of its result.
  std::size_t compared = 0, nodes = 0, scalars = 0;
};

// The script's output is read line by line. A line starting with D or F brings a document, which
// replaces the current tree; any other line is a case run against that tree. Its six fields are
// the way to make the path, the expression, the kind of result, the indexes of the elements, the
// values and the string value.
Agreement agree_with_libxml2(const char *seed, const char *documents, const char *mode) {
  const char *python = "/usr/bin/python3";
  std::string script = std::string(DENDREL_SOURCE_DIR) + "/tests/xpath_lxml.py";
  // The list ends at its first null, so a null mode simply leaves that argument out.
  const char *argv[] = {python, script.c_str(), seed, documents, "40", mode, nullptr};
  Agreement agreement;
  gchar *out = nullptr, *err = nullptr;
  gint status = 0;
  // Starting the script is not enough: its exit status must be good too, or the output could be
  // only part of the cases.
  if (!g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                    nullptr, &out, &err, &status, nullptr) ||
      !g_spawn_check_wait_status(status, nullptr)) {
    g_free(out);
    g_free(err);
    return agreement;
  }
  // The stream keeps its own copy of the text, so the buffers can be freed before the first line
  // is read.
  std::istringstream lines(out);
  g_free(out);
  g_free(err);
  std::string line;
  Tree tree;
  // The elements of the current tree in the order dendrel_get_all_tags() gives them. The script
  // names elements by their index in this order.
  std::vector<DendrelNode *> order;
  // The counts are references into the result, so the early returns below still hand back what was
  // counted so far.
  std::size_t &compared = agreement.compared, &nodes = agreement.nodes,
              &scalars = agreement.scalars, failures = 0;
  const char *const given[] = {"p", "urn:p", "q", "urn:q", nullptr};
  while (std::getline(lines, line)) {
    std::vector<std::string> f = fields(line);
    if (f[0] == "D" || f[0] == "F") {
      tree = parse(unescape(f[1]), f[0] == "F" ? DENDREL_PARSE_FAITHFUL : DENDREL_PARSE_DEFAULT);
      // The old pointers belong to the tree just replaced and must not be searched any more.
      order.clear();
      GList *all = dendrel_get_all_tags(tree.get());
      for (GList *link = all; link; link = link->next)
        order.push_back(static_cast<DendrelNode *>(link->data));
      g_list_free(all);
      continue;
    }
    // GoogleTest's ASSERT macros only work in functions that return void, so this one records a
    // failure and returns by hand.
    if (f.size() != 6u) {
      ADD_FAILURE() << "malformed case: " << line;
      return agreement;
    }
    std::string expression = unescape(f[1]);
    GError *error = nullptr;
    // Cases marked given use the bindings above; the rest take their prefixes from the
    // declarations in the document.
    Path path(f[0] == "given"
                  ? dendrel_path_new_with_namespaces(expression.c_str(), given, &error)
                  : dendrel_path_new(expression.c_str(), &error));
    if (!path) {
      ADD_FAILURE() << expression << ": " << error->message;
      g_error_free(error);
      return agreement;
    }
    // Adds the expression to every failure reported until the end of this round of the loop.
    SCOPED_TRACE(expression);
    ++compared;
    // Every case is judged by its string value, node-sets included, where it is that of the first
    // node.
    char *string = dendrel_path_string(path.get(), tree.get());
    if (!string) {
      ADD_FAILURE() << "no string value";
      return agreement;
    }
    bool ok = same_string_value(string, unescape(f[5]));
    EXPECT_TRUE(ok) << "string: " << string << " against " << unescape(f[5]);
    g_free(string);
    if (f[2] != "nodes") {
      ++scalars;
      failures += !ok;
      continue;
    }
    ++nodes;
    GList *selected = dendrel_path_select(path.get(), tree.get());
    std::string elements;
    for (GList *link = selected; link; link = link->next) {
      // An element that is not in the list gets the list's size as its index, which names no
      // element, so the comparison below fails.
      auto at = std::find(order.begin(), order.end(), link->data) - order.begin();
      elements += (elements.empty() ? "" : " ") + std::to_string(at);
    }
    g_list_free(selected);
    GList *value_list = dendrel_path_select_values(path.get(), tree.get());
    std::string joined;
    // The first value is recognised by its link, not by an empty result so far: the values '' and
    // 'x' must join with the separator between them, and testing for an empty string would lose
    // it.
    for (GList *link = value_list; link; link = link->next)
      joined += (link == value_list ? "" : "\x1f") + std::string(static_cast<char *>(link->data));
    g_list_free(value_list);
    EXPECT_EQ(elements, f[3]);
    EXPECT_EQ(joined, unescape(f[4]));
    // A case adds at most one failure, even if its string, elements and values all differ.
    failures += !ok || elements != f[3] || joined != unescape(f[4]);
    // Once more than 20 cases differ the run stops, so that one broken rule does not bury the log.
    if (failures > 20) {
      ADD_FAILURE() << "too many differences";
      break;
    }
  }
  return agreement;
}

// The cases of one run, skipped without python3-lxml.
void expect_agreement(const char *seed, const char *documents, const char *mode,
                      std::size_t at_least) {
  Agreement agreement = agree_with_libxml2(seed, documents, mode);
  // The skip returns from this function only. The tests that call it have nothing after the call,
  // so they end as skipped.
  if (!agreement.compared) GTEST_SKIP() << "no python3-lxml to judge by (apt-get install python3-lxml)";
  // The lower limit catches a script that runs but writes few cases, which would otherwise pass
  // with little compared.
  EXPECT_GT(agreement.compared, at_least);
  std::printf("compared %zu expressions with libxml2: %zu node-sets, %zu values\n",
              agreement.compared, agreement.nodes, agreement.scalars);
}

// Under valgrind and ThreadSanitizer (DENDREL_QUICK) a third of the cases.
bool quick() { return std::getenv("DENDREL_QUICK") != nullptr; }

TEST(XPath, AgreesWithLibxml2) {
  // The limits grow with the documents, at roughly 25 cases for each: more than 8000 from 300,
  // more than 2500 from 100. The seed is fixed, so a failure can be repeated.
  expect_agreement("20261225", quick() ? "100" : "300", nullptr, quick() ? 2500 : 8000);
}

// Predicates that the evaluator answers without sets: a count against a
// number, which may stop counting early; a position against a number,
// which may stop the predicate before it; '.' searched for a literal that
// may cross from an element's text into its descendants'.
TEST(XPath, AgreesWithLibxml2WhereSetsAreSkipped) {
  // For example, a count tested against 2 is decided as soon as a third node turns up. Such
  // shortcuts must give the same answers as the full sets would.
  expect_agreement("20261226", quick() ? "40" : "120", "extra", quick() ? 1000 : 3000);
}

// name() gives an element the prefix of its own start tag in a faithful
// tree, and otherwise the one the writers would write: a prefix that a
// declaration further in binds to another URI is no longer its prefix.
TEST(XPath, AgreesWithLibxml2OnNames) {
  // The generated documents come as both default and faithful trees where the script marks them
  // so, and each must give the names expected for its kind.
  expect_agreement("20261227", quick() ? "20" : "60", "names", quick() ? 300 : 1000);
}

}  // namespace
