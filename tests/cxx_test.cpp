// The C++ face (dendrel.hpp) against the C calls under it. Built twice: as
// C++17 (cxx_test) and as C++20 (cxx20_test), where the ranges are also
// held against the standard's concepts.
#include <dendrel.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>
#if __cplusplus >= 202002L
#include <ranges>
#endif

#include "support/temp_dir.h"
#include "support/tree_compare.h"

namespace {

using dendrel::node;

// In C++ an | of two plain C enums gives an int, which does not convert back to the enum. These
// asserts hold the header to operators that keep the flag type, so that combined flags pass to the
// calls below without a cast.
static_assert(std::is_same_v<decltype(DENDREL_WRITE_SELF_CLOSE | DENDREL_WRITE_COMPACT), DendrelWriteFlags>);
static_assert(std::is_same_v<decltype(DENDREL_PARSE_NO_NS | DENDREL_PARSE_POSITIONS), DendrelParseFlags>);
// Masking a flag with its own complement, or xoring it with itself, leaves zero bits, so these two
// also pin both DEFAULT values to zero.
static_assert((~DENDREL_PARSE_NO_NS & DENDREL_PARSE_NO_NS) == DENDREL_PARSE_DEFAULT);
static_assert((DENDREL_WRITE_COMPACT ^ DENDREL_WRITE_COMPACT) == DENDREL_WRITE_DEFAULT);
// A tree or a compiled path has one owner at a time: it can be moved but not copied. The vectors
// of taken trees in the reader tests rely on the move.
static_assert(!std::is_copy_constructible_v<dendrel::tree> && std::is_nothrow_move_constructible_v<dendrel::tree>);
static_assert(!std::is_copy_constructible_v<dendrel::path> && std::is_nothrow_move_constructible_v<dendrel::path>);
// A node is only a pointer-sized view. Copying one copies no tree data, and letting one go frees
// nothing, which is why the tests pass nodes by value.
static_assert(std::is_trivially_copyable_v<node> && sizeof(node) == sizeof(void *));
static_assert(std::is_base_of_v<std::runtime_error, dendrel::error>);
#if __cplusplus >= 202002L
// Forward ranges may be walked again from a kept iterator, as the repeated <algorithm> calls below
// do. The reader promises only a single pass, since its events are used up as they come.
static_assert(std::ranges::forward_range<dendrel::node_range>);
static_assert(std::ranges::forward_range<dendrel::attribute_range>);
static_assert(std::forward_iterator<dendrel::node_range::iterator>);
static_assert(std::ranges::input_range<dendrel::reader>);
#endif

// Shared by two tests that count on its shape: three children under shop, the middle one alone in
// a namespace, both books with an id, and no text between the elements. A change here shifts the
// expected names, indexes and counts in both.
const char kShop[] =
    "<shop xmlns:m='urn:m'><book id='1' lang='en'>Fish &amp; Chips</book>"
    "<m:note/><book id='2'><title>Tides</title></book></shop>";

// Copies every name into a string of its own, so that a result stays good when the nodes are later
// edited or removed.
std::vector<std::string> names(dendrel::node_range range) {
  std::vector<std::string> out;
  for (node n : range) out.emplace_back(n.name());
  return out;
}

TEST(Cxx, ReadsWholeRunsAndWalksAsTheCListsDo) {
  dendrel::tree doc = dendrel::parse(kShop);
  ASSERT_TRUE(doc);
  // With no flags given, the C++ parse reads whole text runs, unlike the C default. The last check
  // of this test reads the same document the other way.
  EXPECT_EQ(doc.flags(), DENDREL_PARSE_TEXT_RUNS);
  node shop = doc.root();
  EXPECT_EQ(shop.c_node(), doc.root().c_node());
  EXPECT_EQ(names(shop.children()), (std::vector<std::string>{"book", "note", "book"}));

  node first = shop.first_child();
  EXPECT_EQ(first.text(), "Fish & Chips");  // one run, not "Fish\n&\nChips"
  // The optional tells an absent attribute from one with an empty value. Names are compared with
  // case, so ID is not found beside id.
  EXPECT_EQ(first.attribute("id"), std::optional<std::string_view>("1"));
  EXPECT_EQ(first.attribute("ID"), std::nullopt);
  std::vector<std::pair<std::string, std::string>> attrs;
  for (dendrel::attribute a : first.attributes()) attrs.emplace_back(a.name, a.value);
  EXPECT_EQ(attrs, (std::vector<std::pair<std::string, std::string>>{{"id", "1"}, {"lang", "en"}}));

  node note = first.next_sibling();
  EXPECT_EQ(note.namespace_uri(), "urn:m");
  EXPECT_EQ(note.previous_sibling(), first);
  EXPECT_EQ(note.parent(), shop);
  node title = note.next_sibling().first_child();
  EXPECT_EQ(title.depth(), 2);
  // The second book is the last child, so one step further gives a null view, which tests false;
  // so does the parent of the top.
  EXPECT_FALSE(note.next_sibling().next_sibling());
  EXPECT_FALSE(shop.parent());

  // <algorithm> over the ranges, and the steps are the C list's.
  auto children = shop.children();
  EXPECT_EQ(std::count_if(children.begin(), children.end(), [](node n) { return n.name() == "book"; }), 2);
  // Only m:note has a namespace, so the search stops at the second child, which must be the very
  // node that the C list holds at index 1.
  auto it = std::find_if(children.begin(), children.end(), [](node n) { return !n.namespace_uri().empty(); });
  ASSERT_NE(it, children.end());
  EXPECT_EQ((*it).c_node(), g_list_nth_data(shop.c_node()->children, 1));
  EXPECT_EQ(std::distance(children.begin(), children.end()), 3);
  // Text is not a child: title holds "Tides" and still has an empty child range.
  EXPECT_TRUE(title.children().empty() && title.attributes().empty());
#if __cplusplus >= 202002L && (!defined(__clang__) || __clang_major__ >= 15)
  // (clang 14 cannot compile libstdc++ 12's views at all.)
  auto books = shop.children() | std::views::filter([](node n) { return n.name() == "book"; });
  EXPECT_EQ(std::ranges::distance(books), 2);
#endif

  // Any flags may be given: the C readers' default model cuts at references.
  dendrel::tree pieces = dendrel::parse(kShop, DENDREL_PARSE_DEFAULT);
  // In the default model the reference ends one piece and starts another. "Fish ", "&" and "
  // Chips" are each trimmed and then joined by newlines.
  EXPECT_EQ(pieces.root().first_child().text(), "Fish\n&\nChips");
}

// A null view stands in for a node in every call here: readers give empty values, setters give
// false, and calls that would return a node give another null view. This lets code chain steps
// such as first_child().next_sibling() and test only the end result.
TEST(Cxx, NullViewsDoNothingAndGiveEmptyValues) {
  node none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.name().empty() && none.namespace_uri().empty() && none.text().empty());
  EXPECT_EQ(none.depth(), 0);
  EXPECT_EQ(none.attribute("a"), std::nullopt);
  EXPECT_TRUE(none.attributes().empty() && none.children().empty());
  EXPECT_FALSE(none.parent() || none.first_child() || none.next_sibling() || none.previous_sibling());
  EXPECT_FALSE(none.set_name("a") || none.set_text("a") || none.set_attribute("a", "b") ||
               none.remove_attribute("a") || none.set_namespace_uri("u"));
  EXPECT_FALSE(none.append_child("a") || none.prepend_child("a") || none.insert_before("a") ||
               none.insert_after("a"));
  EXPECT_FALSE(none.append_child(dendrel::make("x")));
  none.remove();
  EXPECT_FALSE(none.copy());
  EXPECT_TRUE(none.select("//x").empty());
  EXPECT_FALSE(none.select_first("//x"));
  dendrel::path p("//x");
  EXPECT_TRUE(p.select(none).empty() && p.values(none).empty() && p.string(none).empty());
  EXPECT_FALSE(p.select_first(none));
  // NaN is unequal even to itself, so this needs isnan where the other checks could compare.
  EXPECT_TRUE(std::isnan(p.number(none)));
  // A path made without an expression selects nothing, even from a real node.
  dendrel::path empty;
  EXPECT_TRUE(empty.select(dendrel::make("x").root()).empty());
  dendrel::tree nothing;
  EXPECT_FALSE(nothing.root());
  EXPECT_EQ(nothing.release(), nullptr);
}

TEST(Cxx, EditsInPlaceAndWritesWhatReadsBack) {
  dendrel::tree doc = dendrel::make("catalog");
  node catalog = doc.root();
  node book = catalog.append_child("book");
  ASSERT_TRUE(book);
  EXPECT_TRUE(book.set_attribute("id", "7"));
  EXPECT_TRUE(book.set_attribute("lang", "fr"));
  EXPECT_TRUE(book.set_attribute("id", "8"));  // in place: id stays first
  // The view covers the 12 characters of "Salt & Roads" and the literal runs on behind it, so a
  // call that looked for a terminating zero would also store "<>xyz".
  EXPECT_TRUE(book.set_text(std::string_view("Salt & Roads<>xyz", 12)));  // no NUL needed
  // The calls are made in another order than the children end up in: head is added last and still
  // comes first, because prepend_child puts it ahead of intro.
  node first = book.insert_before("intro");
  node last = book.insert_after("outro");
  node front = catalog.prepend_child("head");
  EXPECT_EQ(names(catalog.children()), (std::vector<std::string>{"head", "intro", "book", "outro"}));
  EXPECT_EQ(front.next_sibling(), first);
  EXPECT_EQ(last.depth(), 1);
  EXPECT_FALSE(catalog.insert_before("x")) << "a top has no siblings";

  std::vector<std::string> attr_names;
  for (auto a : book.attributes()) attr_names.emplace_back(a.name);
  EXPECT_EQ(attr_names, (std::vector<std::string>{"id", "lang"}));
  EXPECT_EQ(book.attribute("id"), std::optional<std::string_view>("8"));
  EXPECT_TRUE(book.remove_attribute("lang"));
  EXPECT_EQ(book.attribute("lang"), std::nullopt);

  // A NUL cannot be held by the C strings: refused, nothing changed.
  using namespace std::string_literals;
  // The s suffix keeps the whole literal with its zero; a plain C string would end at "a" and be
  // accepted. In the next line the space after \0 matters, since \02 would be read as one octal
  // escape.
  EXPECT_FALSE(book.set_text("a\0b"s));
  EXPECT_FALSE(book.set_attribute("id", "1\0 2"s));
  EXPECT_FALSE(book.append_child("x\0y"s));
  EXPECT_EQ(book.text(), "Salt & Roads");
  EXPECT_EQ(book.attribute("id"), std::optional<std::string_view>("8"));

  // A copy is a tree of its own; moved back in, it becomes a child.
  dendrel::tree copy = book.copy();
  EXPECT_EQ(copy.root().depth(), 0);
  node moved = last.append_child(std::move(copy));
  EXPECT_FALSE(copy);
  EXPECT_EQ(moved.parent(), last);
  EXPECT_EQ(moved.depth(), 2);
  EXPECT_EQ(moved.text(), "Salt & Roads");

  first.remove();
  // The call on the top must change nothing, so the list checked next lacks only intro. The view
  // called first is not used again once its node is removed.
  catalog.remove();  // a top goes only with its tree
  EXPECT_EQ(names(catalog.children()), (std::vector<std::string>{"head", "book", "outro"}));

  std::string xml = doc.write();
  EXPECT_NE(xml.find("<book id=\"8\">Salt &amp; Roads</book>"), std::string::npos) << xml;
  dendrel::tree back = dendrel::parse(xml);
  // The comparison returns a description of the first mismatch, so an empty string means that the
  // trees agree.
  EXPECT_EQ(dendrel_test::difference(back.root().c_node(), doc.root().c_node()), "");
  EXPECT_EQ(doc.write(DENDREL_WRITE_SELF_CLOSE | DENDREL_WRITE_COMPACT),
            "<catalog><head/><book id=\"8\">Salt &amp; Roads</book><outro><book id=\"8\">Salt &amp; "
            "Roads</book></outro></catalog>");

  // release() hands the top to C.
  DendrelNode *top = doc.release();
  EXPECT_FALSE(doc);
  // The new tree takes the bare pointer over, with the parse flags given beside it, and becomes
  // its owner, so the test frees nothing by hand.
  dendrel::tree again(top, DENDREL_PARSE_TEXT_RUNS);
  EXPECT_EQ(again.root().name(), "catalog");
}

TEST(Cxx, EachTreeWritesForTheTextModelItWasReadIn) {
  // A text with & beside other characters: whole runs take references, the
  // default model a CDATA section; each reads back in its own model.
  struct Case {
    DendrelParseFlags flags;
    const char *expected;
  } cases[] = {
      {DENDREL_PARSE_TEXT_RUNS, "<a>x &amp; y</a>"},
      {DENDREL_PARSE_DEFAULT, "<a><![CDATA[x & y]]></a>"},
      {DENDREL_PARSE_NO_NS | DENDREL_PARSE_TEXT_RUNS, "<a>x &amp; y</a>"},
  };
  for (const Case &c : cases) {
    // The tree is parsed, not made, so that it carries the flags of the case. write() is given no
    // text model and must take it from the tree, and copy(c.flags) must carry it on in the same
    // way.
    dendrel::tree doc = dendrel::parse("<a/>", c.flags);
    doc.root().set_text("x & y");
    std::string xml = doc.write(DENDREL_WRITE_COMPACT);
    EXPECT_EQ(xml, c.expected) << c.flags;
    // Had the default model written x &amp; y, reading it back would cut the text into three
    // lines. The CDATA section keeps it in one piece.
    EXPECT_EQ(dendrel::parse(xml, c.flags).root().text(), "x & y") << c.flags;
    EXPECT_EQ(doc.root().copy(c.flags).write(DENDREL_WRITE_COMPACT), xml);
  }
}

TEST(Cxx, FaithfulTreesGiveTheirRunsAndWriteBackAsRead) {
  const std::string source = "<?xml version='1.0'?>\n<!-- kept -->\n<a>\n  one <b x = 'q'/> two &amp; <c/>\n</a>\n";
  dendrel::tree doc = dendrel::parse(source, DENDREL_PARSE_FAITHFUL | DENDREL_PARSE_TEXT_RUNS);
  node a = doc.root(), b = a.first_child();
  // The text before the first child belongs to the parent as its leading text, and the text after
  // a child belongs to that child as its tail. Blanks and newlines are kept, and references are
  // resolved.
  EXPECT_EQ(a.leading_text(), "\n  one ");
  EXPECT_EQ(b.tail(), " two & ");
  EXPECT_EQ(b.next_sibling().tail(), "\n");
  EXPECT_EQ(doc.write(DENDREL_WRITE_FAITHFUL), source);
  // An edit may change only what it touches. The expected text swaps just the quoted value, so the
  // single quotes, the blanks around the equals sign and the comment must all come through as they
  // were read.
  b.set_attribute("x", "r");
  std::string edited = source;
  edited.replace(edited.find("'q'"), 3, "'r'");
  EXPECT_EQ(doc.write(DENDREL_WRITE_FAITHFUL), edited);
  // A tree that was not read faithfully has no kept runs and gives empty ones, as does a null
  // view.
  EXPECT_TRUE(dendrel::make("x").root().leading_text().empty() && node().tail().empty());
}

TEST(Cxx, FaithfulItemsAndRunsAreEdited) {
  const std::string source = "<!DOCTYPE a>\n<a>\n  <!-- kept -->\n  <b/> two\n</a>\n";
  dendrel::tree doc = dendrel::parse(source, DENDREL_PARSE_FAITHFUL);
  node a = doc.root(), b = a.first_child();
  std::vector<dendrel::misc> items = a.misc_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, DENDREL_MISC_COMMENT);
  // The index counts the children that stand before the item. The comment comes ahead of b, so it
  // has index 0, and the instruction added below with index 1 lands after b and its tail.
  EXPECT_EQ(items[0].index, 0u);
  EXPECT_EQ(items[0].text, " kept ");
  EXPECT_EQ(a.doctype(), std::optional<std::string>("<!DOCTYPE a>"));
  EXPECT_EQ(a.declaration(), std::nullopt);
  EXPECT_TRUE(a.add_processing_instruction(1, "t", "d"));
  // The true puts the comment at document level, where index 1 means after the top element: it is
  // written behind </a>, not inside it.
  EXPECT_TRUE(a.add_comment(1, "end", true));
  EXPECT_TRUE(a.remove_misc(0));
  EXPECT_TRUE(b.set_tail(" three\n"));
  EXPECT_EQ(a.text(), "three");
  // Removing the comment also takes out one of the two blank runs around it, so a single newline
  // and indent remain before b. The text() checked above is the trimmed form of the new tail.
  EXPECT_EQ(doc.write(DENDREL_WRITE_FAITHFUL), "<!DOCTYPE a>\n<a>\n  <b/> three\n<?t d?></a>\n<!--end-->\n");
  // Only the added end comment counts here. The document type is reached through doctype() and is
  // not among these items.
  EXPECT_EQ(a.document_misc().size(), 1u);
  EXPECT_FALSE(node().add_comment(0, "x") || node().remove_misc(0) || a.add_comment(0, std::string_view("\0", 1)));
  EXPECT_TRUE(dendrel::make("x").root().misc_items().empty());
}

TEST(Cxx, ErrorsCarryCodeLineAndColumn) {
  TempDir dir("cxx");
  std::string bad = dir.write("bad.xml", "<a>\n  <b></a>");
  // Each row is one failing call with the error it must raise. The row with a zero inside the file
  // name matters because a C call would stop at the zero and quietly open bad.xml.
  struct Case {
    const char *what;
    std::function<void()> call;
    GQuark domain;
    int code;
    // Both count from 1, and 0 means that there is no such position. In " <b></c>" the wrong name
    // c is the seventh character. Path errors have a column but no line: "//a[1" has five
    // characters and fails at 6, just past its end, while "//svg:g" fails at 3, where the prefix
    // starts.
    std::size_t line, column;
  } cases[] = {
      {"mismatched tag", [] { dendrel::parse("<a>\n <b></c></a>"); }, DENDREL_ERROR, DENDREL_ERROR_MALFORMED, 2, 7},
      {"no element", [] { dendrel::parse(""); }, DENDREL_ERROR, DENDREL_ERROR_NO_ELEMENT, 1, 1},
      {"file", [&] { dendrel::load(bad); }, DENDREL_ERROR, DENDREL_ERROR_MALFORMED, 2, 8},
      {"missing file", [&] { dendrel::load(dir.path("none.xml")); }, G_FILE_ERROR, G_FILE_ERROR_NOENT, 0, 0},
      {"NUL in a file name", [&] { dendrel::load(dir.path("bad.xml") + std::string(1, '\0') + "x"); },
       DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT, 0, 0},
      {"path", [] { dendrel::path("//a[1"); }, DENDREL_ERROR, DENDREL_ERROR_PATH, 0, 6},
      {"unbound prefix", [] { dendrel::make("a").root().select("//svg:g"); }, DENDREL_ERROR, DENDREL_ERROR_PATH, 0, 3},
      {"unwritable", [] { dendrel::make("a b").write(); }, DENDREL_ERROR, DENDREL_ERROR_UNWRITABLE, 0, 0},
      {"empty tree", [] { dendrel::tree().write(); }, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT, 0, 0},
      {"reader of a missing file", [&] { dendrel::reader::open(dir.path("none.xml")); }, G_FILE_ERROR,
       G_FILE_ERROR_NOENT, 0, 0},
      {"reader of no descriptor", [] { dendrel::reader::from_fd(-1); }, DENDREL_ERROR,
       DENDREL_ERROR_INVALID_ARGUMENT, 0, 0},
      {"save into no directory", [&] { dendrel::make("a").save(dir.path("no/such.xml")); }, G_FILE_ERROR,
       G_FILE_ERROR_NOENT, 0, 0},
  };
  for (const Case &c : cases) {
    try {
      c.call();
      // Records a failure without leaving the loop, so one row that does not throw does not hide
      // the others.
      ADD_FAILURE() << c.what << ": nothing thrown";
    } catch (const dendrel::error &e) {
      EXPECT_EQ(e.domain(), c.domain) << c.what << ": " << e.what();
      EXPECT_EQ(e.code(), c.code) << c.what << ": " << e.what();
      EXPECT_EQ(e.line(), c.line) << c.what << ": " << e.what();
      EXPECT_EQ(e.column(), c.column) << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()), "") << c.what;
    }
  }
  // The non-throwing forms report the same.
  dendrel::error_info err;
  dendrel::tree none = dendrel::parse("<a>\n <b></c></a>", err);
  EXPECT_FALSE(none);
  EXPECT_TRUE(err);
  EXPECT_EQ(err.code, DENDREL_ERROR_MALFORMED);
  // The same document as the first row of the table; the message itself starts with line and
  // column.
  EXPECT_EQ(err.message, "2:7: mismatched tag");
}

TEST(Cxx, SavesAtomicallyAndLoadsBack) {
  TempDir dir("cxx");
  std::string file = dir.write("doc.xml", "<old/>");
  dendrel::tree doc = dendrel::parse("<doc><p>a &lt; b</p></doc>");
  doc.save(file, DENDREL_WRITE_DECLARATION);
  dendrel::tree back = dendrel::load(file);
  EXPECT_EQ(back.root().first_child().text(), "a < b");
  // An unwritable tree writes nothing.
  doc.root().first_child().set_name("no good");
  dendrel::error_info err;
  EXPECT_FALSE(doc.save(file, err));
  EXPECT_EQ(err.code, DENDREL_ERROR_UNWRITABLE);
  EXPECT_EQ(dendrel::load(file).root().first_child().name(), "p");
}

TEST(Cxx, PathsCompiledOnceSelectAsTheCCalls) {
  dendrel::tree doc = dendrel::parse(kShop);
  node shop = doc.root();
  dendrel::path books("//book[@id]");
  std::vector<node> found = books.select(shop);
  GList *c = dendrel_select(shop.c_node(), "//book[@id]", nullptr);
  // An ASSERT, because the loop below indexes found by the length of the C list.
  ASSERT_EQ(found.size(), g_list_length(c));
  std::size_t i = 0;
  for (GList *l = c; l; l = l->next) EXPECT_EQ(found[i++].c_node(), l->data);
  // Frees the list cells only; the nodes still belong to doc.
  g_list_free(c);
  EXPECT_EQ(books.select_first(shop), found.front());
  EXPECT_EQ(books.result(), DENDREL_PATH_ELEMENTS);
  // The position counts among the book children alone, so book[2] is the third child of shop.
  EXPECT_EQ(shop.select_first("book[2]/title").text(), "Tides");
  EXPECT_TRUE(shop.select("//nothing").empty());

  // The path is a temporary that is gone before the next line compares the values, so the views
  // must point into the tree's own strings.
  std::vector<std::string_view> ids = dendrel::path("//book/@id").values(shop);
  EXPECT_EQ(ids, (std::vector<std::string_view>{"1", "2"}));
  EXPECT_EQ(dendrel::path("concat(//title, '!')").string(shop), "Tides!");
  EXPECT_EQ(dendrel::path("count(//book)").number(shop), 2.0);

  // Prefixes are matched by the namespace they stand for: x here finds the element written as
  // m:note. With bindings given, an unknown prefix such as y already fails in compile.
  dendrel::path note("//x:note", {{"x", "urn:m"}});
  EXPECT_EQ(note.select_first(shop).name(), "note");
  dendrel::error_info err;
  EXPECT_FALSE(dendrel::path::compile("//y:note", {{"x", "urn:m"}}, err));
  EXPECT_EQ(err.code, DENDREL_ERROR_PATH);
}

TEST(Cxx, ReaderIsARangeOfEvents) {
  const std::string doc = "<list><item n='1'>a</item><skip><deep/></skip><item n='2'>b</item></list>";
  dendrel::reader r = dendrel::reader::from_data(doc);
  std::vector<std::string> seen;
  std::vector<dendrel::tree> taken;
  for (auto event : r) {
    seen.push_back((event.is_start() ? "+" : "-") + std::string(event.element.name()));
    // A skip at the start event drops the rest of that element, so neither deep nor the end of
    // skip shows up in the events.
    if (event.is_start() && event.element.name() == "skip") event.skip();
    // An item is taken at its end event, when its text and children are complete. It is then a
    // tree of its own with its top at depth 0, and stays usable while the reader goes on.
    if (event.is_end() && event.element.name() == "item") taken.push_back(event.take());
  }
  EXPECT_FALSE(r.error());
  EXPECT_EQ(r.bytes_read(), doc.size());
  EXPECT_EQ(seen, (std::vector<std::string>{"+list", "+item", "-item", "+skip", "+item", "-item", "-list"}));
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[1].root().attribute("n"), std::optional<std::string_view>("2"));
  EXPECT_EQ(taken[0].root().depth(), 0);
  EXPECT_EQ(taken[0].write(DENDREL_WRITE_COMPACT), "<item n=\"1\">a</item>");

  dendrel::reader filtered = dendrel::reader::from_data(doc);
  filtered.set_filter("//item[@n='2']");
  int ends = 0;
  for (auto event : filtered)
    if (event.is_end()) ends += event.element.text() == "b";
  EXPECT_EQ(ends, 1);

  // The declarations around a taken element write it as it is written in
  // place.
  const std::string spaced = "<r xmlns:p='urn:p'><p:item p:n='1'/></r>";
  Tree whole(dendrel_parse_data(spaced.data(), -1, DENDREL_PARSE_TEXT_RUNS, nullptr));
  char *in_place = dendrel_write_string(dendrel_find_tag(whole.get(), "item"),
                                        DENDREL_WRITE_TEXT_RUNS, 2, nullptr, nullptr);
  dendrel::reader scoped = dendrel::reader::from_data(spaced);
  int written = 0;
  for (auto event : scoped) {
    if (!event.is_end() || event.element.name() != "item") continue;
    // The scope has to be read before take(), after which it is empty. It lists prefix and
    // namespace in turn, here the declaration that stands on r and not on the item.
    std::vector<std::string> scope = scoped.scope();
    EXPECT_EQ(scope, (std::vector<std::string>{"p", "urn:p"}));
    dendrel::tree item = event.take();
    EXPECT_TRUE(scoped.scope().empty());
    std::string text;
    dendrel::error_info err;
    EXPECT_TRUE(item.write(text, scope, err));
    EXPECT_EQ(text, in_place);
    ++written;
  }
  g_free(in_place);
  // Shows that the loop body ran; without a matching event the checks in it would pass by never
  // being reached.
  EXPECT_EQ(written, 1);

  dendrel::reader bad = dendrel::reader::from_data("<a><b></a>");
  int events = 0;
  try {
    for (auto event : bad) events += event.is_start();
    ADD_FAILURE() << "nothing thrown";
  } catch (const dendrel::error &e) {
    EXPECT_EQ(e.code(), DENDREL_ERROR_MALFORMED);
    EXPECT_EQ(e.line(), 1u);
  }
  // The starts of a and b are delivered before </a> is found not to match, and only then does the
  // step of the loop throw. The error can still be read from the reader afterwards.
  EXPECT_EQ(events, 2);
  EXPECT_EQ(bad.error().code, DENDREL_ERROR_MALFORMED);
}

// Every throwing call throws once here; ASan/LSan and valgrind judge that
// nothing it held is left behind.
TEST(CxxLeaks, EveryThrowingCallReleasesWhatItHeld) {
  TempDir dir("cxx");
  std::string bad = dir.write("bad.xml", "<a><b>text</b><c></a>");
  dendrel::tree doc = dendrel::parse("<a><b x='1'>t</b></a>");
  node a = doc.root();
  int thrown = 0;
  // Counts only errors of the library's own type; a call that returns is reported by its label and
  // the rest still run.
  auto expect_throw = [&](const char *what, auto call) {
    try {
      call();
      ADD_FAILURE() << what << ": nothing thrown";
    } catch (const dendrel::error &) {
      ++thrown;
    }
  };
  expect_throw("parse", [] { dendrel::parse("<a><b>text</b><c></a>"); });
  expect_throw("load", [&] { dendrel::load(bad); });
  expect_throw("load missing", [&] { dendrel::load(dir.path("none")); });
  expect_throw("path", [] { dendrel::path("//a[("); });
  expect_throw("path with namespaces", [] { dendrel::path("//q:a", {{"p", "urn:p"}}); });
  // Without bindings the unknown prefix is no error yet, so this line must not throw. Each use of
  // the path below does, which lets all five evaluating calls fail on one path.
  dendrel::path unbound("//q:a");
  expect_throw("path select", [&] { unbound.select(a); });
  expect_throw("path select_first", [&] { unbound.select_first(a); });
  expect_throw("path values", [&] { unbound.values(a); });
  expect_throw("path string", [&] { unbound.string(a); });
  expect_throw("path number", [&] { unbound.number(a); });
  expect_throw("node select", [&] { a.select("//b["); });
  expect_throw("node select_first", [&] { a.select_first("q:b"); });
  expect_throw("write", [] { dendrel::make("").write(); });
  expect_throw("save", [&] { dendrel::make("a").save(dir.path("missing/x.xml")); });
  expect_throw("reader open", [&] { dendrel::reader::open(dir.path("none")); });
  expect_throw("reader fd", [] { dendrel::reader::from_fd(-1); });
  expect_throw("reader filter", [] { dendrel::reader::from_data("<a/>").set_filter("//a[last()]"); });
  // The end of b arrives before the mismatch, so one taken tree is already in kept when the error
  // unwinds the loop. Both that tree and the half-read reader must be released.
  expect_throw("reader next", [&] {
    dendrel::reader r = dendrel::reader::open(bad);
    std::vector<dendrel::tree> kept;
    for (auto event : r)
      if (event.is_end()) kept.push_back(event.take());
  });
  // One for each expect_throw above; a call added there raises this number.
  EXPECT_EQ(thrown, 18);
}

#if defined(__SANITIZE_ADDRESS__)
#define DENDREL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang is asked through __has_feature. The question stands in an #if of its own, because a
// preprocessor that lacks it cannot parse the call form, even behind a defined() test in the same
// condition.
#define DENDREL_TEST_ASAN 1
#endif
#endif

// The rule as the header states it: a view outlives nothing. Only
// AddressSanitizer can show the fault; other builds say so and skip.
TEST(CxxUseAfterRelease, AViewIntoAReleasedTreeIsTheCallersFault) {
#ifndef DENDREL_TEST_ASAN
  GTEST_SKIP() << "needs AddressSanitizer (make test-sanitize)";
#else
  // This style runs the test program afresh for the child process instead of going on from a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in a child process, whose error output must match the pattern at the end. The
  // view is declared outside the inner scope, so it is still there when doc has freed the tree,
  // and the volatile result keeps the compiler from dropping the read.
  EXPECT_DEATH(
      {
        node kept;
        {
          dendrel::tree doc = dendrel::parse("<a><b>text</b></a>");
          kept = doc.root().first_child();
        }
        volatile std::size_t n = kept.text().size();
        (void)n;
      },
      "heap-use-after-free");
#endif
}

}  // namespace
