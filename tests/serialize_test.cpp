/*
 * Checks the text dendrel_get_xml() writes, byte for byte. Small trees are compared with strings
 * spelt out by hand, random ones with write_by_pieces, a second and simpler writer, and very deep
 * or long ones with text computed beside them. Trees or the test itself releases the nodes, and
 * xml_of turns the returned C string into a std::string and frees it. Indentation and namespace
 * declarations depend on a node's depth and parent, so several tests also write a subtree from the
 * middle of its tree.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dendrel.h"

namespace {

// Trees built by hand; every top node made through it is released with it.
class Trees {
 public:
  Trees() = default;
  // A copy would hold the same top nodes and release them a second time.
  Trees(const Trees &) = delete;
  Trees &operator=(const Trees &) = delete;
  ~Trees() {
    for (DendrelNode *top : made_)
      if (!top->parent) dendrel_free_tree(top);
  }

  // Name, URI and text are set before the node is attached, and null is passed on to the setters
  // as it is. Parents have to exist first, so nested calls build a tree from the top down.
  DendrelNode *node(const char *name, DendrelNode *parent = nullptr, const char *uri = nullptr,
                    const char *text = nullptr) {
    DendrelNode *created = dendrel_create_node();
    dendrel_set_name(created, name);
    dendrel_set_namespace(created, uri);
    dendrel_set_text(created, text);
    if (parent)
      dendrel_add_child(parent, created);
    else
      made_.push_back(created);
    return created;
  }

 private:
  // Only nodes made without a parent are kept here; the others are released through the top of
  // their tree.
  std::vector<DendrelNode *> made_;
};

std::string xml_of(DendrelNode *node) {
  char *text = dendrel_get_xml(node);
  // A std::string cannot be made from a null pointer, so a null result becomes visible text
  // instead.
  std::string copy = text ? text : "(null)";
  g_free(text);
  return copy;
}

// Compares texts of many megabytes without printing them whole on failure.
::testing::AssertionResult same_text(const std::string &actual, const std::string &expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // Stops at the first differing byte or at the end of the shorter text. For "ab" and "abc" it
  // ends at 2, where substr still works and gives "" against "c".
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure()
         << "lengths " << actual.size() << " and " << expected.size() << ", first difference at "
         << at << ": \"" << actual.substr(at, 40) << "\" against \"" << expected.substr(at, 40)
         << "\"";
}

// The catalog of the reference layout: two children, one with a grandchild,
// namespaces that repeat, change and vanish, and text that needs escaping.
struct Catalog {
  // Has to stay the first member: the initialisers below call it, and members are initialised in
  // the order of their declaration.
  Trees trees;
  DendrelNode *catalog = trees.node("catalog", nullptr, "urn:a");
  DendrelNode *entry = trees.node("entry", catalog, "urn:a", "1 < 2 & 3");
  DendrelNode *meta = trees.node("meta", catalog, "urn:b", "note");
  DendrelNode *flag = trees.node("flag", meta);

  Catalog() {
    dendrel_add_attribute(catalog, "version", "2");
    dendrel_add_attribute(catalog, "lang", "en");
    dendrel_add_attribute(entry, "id", "x\"y");
  }
};

// Each level indents by two spaces, so flag at depth 2 gets four. meta declares urn:b because its
// parent has urn:a, and flag has no URI and so declares nothing. The last line feed is written
// only for a top node with children.
constexpr char kCatalogText[] =
    "<catalog version=\"2\" lang=\"en\" xmlns=\"urn:a\">\n"
    "  <entry id=\"x&quot;y\">1 &lt; 2 &amp; 3</entry>\n"
    "  <meta xmlns=\"urn:b\">note\n"
    "    <flag></flag>\n"
    "  </meta>\n"
    "</catalog>\n";

TEST(Serialize, WritesTheCatalogAndItsSubtreesWithTheirStoredIndentation) {
  Catalog doc;
  EXPECT_EQ(xml_of(doc.catalog), kCatalogText);
  // A subtree keeps the indentation of the whole tree, starts with a line
  // feed and ends without one; entry shares its parent's URI, so no xmlns.
  EXPECT_EQ(xml_of(doc.entry), "\n  <entry id=\"x&quot;y\">1 &lt; 2 &amp; 3</entry>");
  // A node's own text comes before its first child, whose start tag brings the line feed that
  // follows "note".
  EXPECT_EQ(xml_of(doc.meta), "\n  <meta xmlns=\"urn:b\">note\n    <flag></flag>\n  </meta>");
  EXPECT_EQ(xml_of(doc.flag), "\n    <flag></flag>");
}

// Calls the library directly, since xml_of would turn the null into text.
TEST(Serialize, NullNodeGivesNull) { EXPECT_EQ(dendrel_get_xml(nullptr), nullptr); }

TEST(Serialize, LaysOutTextChildrenAndEndTags) {
  struct Case {
    const char *what;
    // Runs against a Trees made anew for each case, which must outlive the writing because it
    // releases the returned node.
    std::function<DendrelNode *(Trees &)> build;  // returns the node to write
    const char *expected;
  };
  const std::vector<Case> cases = {
      {"bare top node", [](Trees &t) { return t.node("a"); }, "<a></a>"},
      {"top node with text", [](Trees &t) { return t.node("a", nullptr, nullptr, "hi"); },
       "<a>hi</a>"},
      {"empty text adds nothing", [](Trees &t) { return t.node("a", nullptr, nullptr, ""); },
       "<a></a>"},
      {"one child",
       [](Trees &t) {
         DendrelNode *a = t.node("a");
         t.node("b", a);
         return a;
       },
       "<a>\n  <b></b>\n</a>\n"},
      {"text set before the child",
       [](Trees &t) {
         DendrelNode *a = t.node("a", nullptr, nullptr, "t");
         t.node("b", a);
         return a;
       },
       "<a>t\n  <b></b>\n</a>\n"},
      {"text set after the child",
       [](Trees &t) {
         DendrelNode *a = t.node("a");
         t.node("b", a);
         // The text still comes out ahead of the child: the layout follows the fields, not the
         // order in which they were set.
         dendrel_set_text(a, "t");
         return a;
       },
       "<a>t\n  <b></b>\n</a>\n"},
      {"line feeds in text get no indentation",
       [](Trees &t) {
         DendrelNode *a = t.node("a");
         // The text ends in a line feed and the child's start tag adds another, which gives the
         // empty line in the expected text.
         DendrelNode *b = t.node("b", a, nullptr, "one\ntwo\n");
         t.node("c", b, nullptr, "x\ny");
         return a;
       },
       "<a>\n  <b>one\ntwo\n\n    <c>x\ny</c>\n  </b>\n</a>\n"},
      {"childless node at depth 2",
       [](Trees &t) { return t.node("x", t.node("b", t.node("a")), nullptr, "t"); },
       "\n    <x>t</x>"},
      {"siblings and nesting",
       [](Trees &t) {
         // An end tag gets its own line only if the element has children: p holds q and closes on
         // a new line, while s closes right behind its text.
         DendrelNode *r = t.node("r");
         DendrelNode *p = t.node("p", r);
         t.node("q", p);
         t.node("s", r, nullptr, "z");
         return r;
       },
       "<r>\n  <p>\n    <q></q>\n  </p>\n  <s>z</s>\n</r>\n"},
      {"null names write as empty ones",
       [](Trees &t) {
         DendrelNode *a = t.node(nullptr);
         t.node(nullptr, a, nullptr, "t");
         return a;
       },
       "<>\n  <>t</>\n</>\n"},
  };
  for (const Case &c : cases) {
    Trees trees;
    EXPECT_EQ(xml_of(c.build(trees)), c.expected) << c.what;
  }
}

TEST(Serialize, DeclaresTheNamespaceOnlyWhereItDiffersFromTheParents) {
  struct Case {
    const char *parent_uri;
    const char *child_uri;
    const char *child_tag;
  };
  // URIs are compared by content, and a null child URI never gives a declaration. An empty one
  // counts as a URI: beneath "u" it differs and is declared, beneath "" it is equal and left out.
  const Case cases[] = {
      {"u", "u", "<c>"},           {"u", "v", "<c xmlns=\"v\">"}, {nullptr, "u", "<c xmlns=\"u\">"},
      {"u", nullptr, "<c>"},       {nullptr, nullptr, "<c>"},     {"", "", "<c>"},
      {"u", "", "<c xmlns=\"\">"}, {"", "u", "<c xmlns=\"u\">"},  {"", nullptr, "<c>"},
  };
  for (const Case &c : cases) {
    Trees trees;
    DendrelNode *parent = trees.node("p", nullptr, c.parent_uri);
    DendrelNode *child = trees.node("c", parent, c.child_uri);
    const char *label = c.child_uri ? c.child_uri : "(null)";
    // The subtree on its own still compares with the parent outside it.
    EXPECT_EQ(xml_of(child), std::string("\n  ") + c.child_tag + "</c>") << label;
    std::string whole = xml_of(parent);
    // Looks only for the child's line, so the parent's start tag, with or without its own
    // declaration, need not be spelt out. The final line feed is the one before the parent's end
    // tag.
    EXPECT_NE(whole.find(std::string("\n  ") + c.child_tag + "</c>\n"), std::string::npos)
        << label << ": " << whole;
  }
}

TEST(Serialize, TopNodeAndGrandchildComparedOnlyWithTheirParents) {
  Trees trees;
  // With no parent to compare with, even an empty URI is declared.
  DendrelNode *top = trees.node("t", nullptr, "");
  DendrelNode *middle = trees.node("m", top, "v");
  trees.node("g", middle, "");  // same as the grandparent, not the parent
  EXPECT_EQ(xml_of(top),
            "<t xmlns=\"\">\n  <m xmlns=\"v\">\n    <g xmlns=\"\"></g>\n  </m>\n</t>\n");
}

TEST(Serialize, AttributesInListOrderAndTheDeclarationAfterThem) {
  Trees trees;
  DendrelNode *e = trees.node("e", nullptr, "u");
  dendrel_add_attribute(e, "z", "1");
  dendrel_add_attribute(e, "xmlns", "q");  // an ordinary attribute here
  dendrel_add_attribute(e, "a", "");
  dendrel_add_attribute(e, "z", "3");  // replaced: moves to the end
  EXPECT_EQ(xml_of(e), "<e xmlns=\"q\" a=\"\" z=\"3\" xmlns=\"u\"></e>");
}

TEST(Serialize, EscapesNamesValuesUrisAndTextAlike) {
  // The five markup characters become entities, while tab, line feed and carriage return stay as
  // they are. The bytes 01, 1f and 7f and the character U+0080 become hexadecimal references, but
  // U+0085 is kept as its two bytes.
  const char *raw = "&<>'\"\t\n\r\x01\x1f\x7f\xc2\x80\xc2\x85\xc3\xa9";
  const std::string escaped =
      "&amp;&lt;&gt;&apos;&quot;\t\n\r&#x1;&#x1f;&#x7f;&#x80;\xc2\x85\xc3\xa9";
  Trees trees;
  DendrelNode *node = trees.node(raw, nullptr, raw, raw);
  dendrel_add_attribute(node, raw, raw);
  EXPECT_EQ(xml_of(node), "<" + escaped + " " + escaped + "=\"" + escaped + "\" xmlns=\"" +
                              escaped + "\">" + escaped + "</" + escaped + ">");
}

// Everything a writer may not change: links, list elements, strings and
// their contents, attribute records.
std::string describe_fields(const DendrelNode *node) {
  // Addresses are recorded beside the contents, so a string or record swapped for an equal copy at
  // another place shows up as a change too.
  auto address = [](const void *pointer) {
    return " " + std::to_string(reinterpret_cast<uintptr_t>(pointer));
  };
  std::string out = std::to_string(node->depth) + address(node->parent) +
                    address(node->attributes) + address(node->children);
  for (const char *s : {node->name, node->text, node->namespace_uri})
    out += address(s) + (s ? std::string(" [") + s + "]" : " null");
  for (const GList *link = node->attributes; link; link = link->next) {
    auto *attribute = static_cast<const DendrelAttribute *>(link->data);
    out += address(attribute) + address(attribute->name) + address(attribute->value) + " " +
           attribute->name + "=" + attribute->value;
  }
  for (const GList *link = node->children; link; link = link->next)
    out += "\n" + describe_fields(static_cast<const DendrelNode *>(link->data));
  return out;
}

TEST(Serialize, WritingTwiceGivesTheSameTextAndChangesNoField) {
  Catalog doc;
  std::string before = describe_fields(doc.catalog);
  std::string first = xml_of(doc.catalog);
  // Writes a subtree between the two full writes, so that anything it left behind in the nodes
  // would show in the second one.
  xml_of(doc.meta);
  EXPECT_EQ(xml_of(doc.catalog), first);
  EXPECT_EQ(describe_fields(doc.catalog), before);
}

// The layout built the plain way, one formatted and escaped piece after the
// other with GLib's formatter, as a check on the linear writer. Recursive:
// only for small trees.
void write_by_pieces(const DendrelNode *node, std::string &out) {
  // Takes over a string allocated by GLib: appends it, then frees it.
  auto piece = [&out](char *text) {
    out += text;
    g_free(text);
  };
  const char *name = node->name ? node->name : "";
  int width = 2 * node->depth;
  // "%*s" with an empty string pads to width, so depth 2 gives four spaces. Only the arguments are
  // escaped, not the format, which is why the markup itself stands in the format.
  piece(g_markup_printf_escaped(node->depth ? "\n%*s<%s" : "%*s<%s", width, "", name));
  for (const GList *link = node->attributes; link; link = link->next) {
    auto *attribute = static_cast<const DendrelAttribute *>(link->data);
    piece(g_markup_printf_escaped(" %s=\"%s\"", attribute->name, attribute->value));
  }
  const DendrelNode *parent = node->parent;
  // strcmp gives nonzero for different strings, and it is reached only when both URIs are present.
  if (node->namespace_uri &&
      (!parent || !parent->namespace_uri || strcmp(parent->namespace_uri, node->namespace_uri)))
    piece(g_markup_printf_escaped(" xmlns=\"%s\"", node->namespace_uri));
  out += ">";
  // The text goes in as an argument, so a percent sign in it is not taken as a format.
  if (node->text) piece(g_markup_printf_escaped("%s", node->text));
  for (const GList *link = node->children; link; link = link->next)
    write_by_pieces(static_cast<const DendrelNode *>(link->data), out);
  // Three endings: a childless node closes on the same line, a nested one with children on its own
  // indented line, and a top node with children on its own line with a line feed after it.
  if (!node->children)
    piece(g_markup_printf_escaped("</%s>", name));
  else if (node->depth)
    piece(g_markup_printf_escaped("\n%*s</%s>", width, "", name));
  else
    piece(g_markup_printf_escaped("\n%*s</%s>\n", 0, "", name));
}

// One seeded generator feeds every choice, so a failing round comes back on the next run. An
// added, removed or reordered draw changes all the trees after it.
class RandomStrings {
 public:
  explicit RandomStrings(unsigned seed) : random_(seed) {}

  // Mostly markup-relevant bytes, invalid UTF-8 included; sometimes null.
  char *maybe_string(bool allow_null) {
    static const unsigned char kBytes[] = {'a',  'b',  '&',  '<',  '>',  '\'', '"',  ' ',
                                           '\n', '\t', 0x01, 0x1f, 0x7f, 0xc2, 0x80, 0x85,
                                           0x9f, 0xc3, 0xa9, 0xe0, 0xf0, 0xff};
    // Null comes about once in five, and no number is drawn when null is not allowed.
    if (allow_null && pick(5) == 0) return nullptr;
    std::string s;
    for (unsigned n = pick(7); n > 0; --n) s += static_cast<char>(kBytes[pick(sizeof kBytes)]);
    // The table has no zero byte, so c_str() covers the whole string, which may be empty and has
    // at most six bytes. The caller frees the copy with g_free, which also accepts null.
    return g_strdup(s.c_str());
  }
  unsigned pick(unsigned bound) {
    // Gives 0 to bound - 1. bound must be at least 1, since 0 would wrap round to the largest
    // unsigned value.
    return std::uniform_int_distribution<unsigned>(0, bound - 1)(random_);
  }

 private:
  std::mt19937 random_;
};

TEST(Serialize, RandomTreesMatchThePieceByPieceLayout) {
  RandomStrings strings(20240611);
  const char *uris[] = {nullptr, "", "u", "v"};
  for (int round = 0; round < 300; ++round) {
    Trees trees;
    // Holds every node made so far, so that any of them can become a parent or the start of a
    // write. A tree has at most 25 nodes, small enough for the recursive check.
    std::vector<DendrelNode *> nodes = {trees.node("r", nullptr, uris[strings.pick(4)])};
    for (unsigned n = strings.pick(25); n > 0; --n) {
      char *name = strings.maybe_string(true);
      char *text = strings.maybe_string(true);
      DendrelNode *parent = nodes[strings.pick(nodes.size())];
      nodes.push_back(trees.node(name, parent, uris[strings.pick(4)], text));
      for (unsigned a = strings.pick(3); a > 0; --a) {
        char *attribute = strings.maybe_string(false);
        char *value = strings.maybe_string(false);
        dendrel_add_attribute(nodes.back(), attribute, value);
        g_free(attribute);
        g_free(value);
      }
      // The strings are freed before the tree is written, so the nodes must hold copies of their
      // own.
      g_free(name);
      g_free(text);
    }
    // The second start is usually inside the tree, which checks the leading line feed, the stored
    // indentation and the comparison with a parent that is not written itself.
    for (DendrelNode *start : {nodes.front(), nodes[strings.pick(nodes.size())]}) {
      std::string expected;
      write_by_pieces(start, expected);
      ASSERT_EQ(xml_of(start), expected) << "round " << round;
    }
  }
}

// A chain of elements named n, one beneath the other, from depth 0 to
// bottom; the caller releases chain[0].
std::vector<DendrelNode *> make_chain(int bottom) {
  std::vector<DendrelNode *> chain;
  chain.reserve(bottom + 1);
  for (int depth = 0; depth <= bottom; ++depth) {
    DendrelNode *node = dendrel_create_node();
    dendrel_set_name(node, "n");
    // The new node is pushed only after this, so back() is still the node one level up.
    if (depth) dendrel_add_child(chain.back(), node);
    chain.push_back(node);
  }
  return chain;
}

// What the chain from depth first to the bottom writes as.
std::string chain_text(int first, int bottom) {
  // For first 0 and bottom 1 this gives "<n>", then "\n  <n>", "</n>" and "\n</n>\n". The deepest
  // element has no child and closes on its own line, so the second loop starts one level above it.
  std::string out;
  for (int depth = first; depth <= bottom; ++depth)
    out += (depth ? "\n" + std::string(2 * depth, ' ') : "") + "<n>";
  out += "</n>";
  for (int depth = bottom - 1; depth >= first; --depth)
    out += "\n" + std::string(2 * depth, ' ') + "</n>" + (depth ? "" : "\n");
  return out;
}

TEST(Serialize, DeepChainsWriteWithoutRecursion) {
  // Indentation grows with the square of the depth: these 10001 elements already need 200,000,000
  // spaces.
  std::vector<DendrelNode *> whole = make_chain(10000);
  EXPECT_TRUE(same_text(xml_of(whole[0]), chain_text(0, 10000)));
  dendrel_free_tree(whole[0]);

  // A whole chain of a million would need about two million million spaces, so only its last ten
  // elements are written, each still indented by nearly two million.
  const int bottom = 999999;
  std::vector<DendrelNode *> deep = make_chain(bottom);
  EXPECT_TRUE(same_text(xml_of(deep[bottom - 9]), chain_text(bottom - 9, bottom)));
  dendrel_free_tree(deep[0]);
}

TEST(Serialize, LongTextAndManyAttributesWriteWhole) {
  Trees trees;
  std::string lines, escaped_lines;
  for (int n = 0; n < 1000000; ++n) {
    // Each line of four bytes grows to seven, so the output is much longer than the stored text.
    lines += "a<b\n";
    escaped_lines += "a&lt;b\n";
  }
  DendrelNode *node = trees.node("e", nullptr, nullptr, lines.c_str());
  std::string attributes;
  for (int n = 0; n < 10000; ++n) {
    // The names all differ, since adding a name again would replace the earlier attribute and move
    // it to the end.
    std::string name = "a" + std::to_string(n);
    dendrel_add_attribute(node, name.c_str(), "&");
    attributes += " " + name + "=\"&amp;\"";
  }
  EXPECT_TRUE(same_text(xml_of(node), "<e" + attributes + ">" + escaped_lines + "</e>"));
}

}  // namespace
