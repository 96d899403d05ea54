// Documents built to hurt a reader: extreme sizes, entity bombs, external
// entities, broken encodings, cut-off text. Whatever the bytes, each reader
// returns a tree or null, the tree keeps its invariants, writes and releases
// cleanly (the sanitizer and valgrind runs of this suite see the leaks), and
// nothing ever leaves the machine's memory for the file system or back.
//
// DENDREL_QUICK=1 in the environment scales the million-sized inputs down to
// a tenth (100,000 nodes, 10 MB of text) for the slow runs: valgrind and
// ThreadSanitizer. The shapes stay the same. Run the leak-checking builds
// with G_SLICE=always-malloc, or GLib's slice allocator hides leaked lists.
//
// The end of the file replays fuzz/regressions/ and the W3C conformance
// suite through the fuzz targets' own harness.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "../fuzz/harness.h"
#include "dendrel.h"
#include "support/corpus.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace {

size_t scaled(size_t n) { return std::getenv("DENDREL_QUICK") ? n / 10 : n; }

std::string repeat(const std::string &piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Generous: these bound runaway work (a quadratic join, an unbounded
// expansion), not speed, which bench/ measures.
constexpr double kPromptSeconds = 120;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using Parser = DendrelNode *(*)(const char *);

struct Mode {
  const char *name;
  Parser parse;
  DendrelParseFlags flags;
};

const Mode kModes[] = {{"namespace", dendrel_parse_string, DENDREL_PARSE_DEFAULT},
                       {"plain", dendrel_parse_string_no_ns, DENDREL_PARSE_NO_NS}};

// Every string a tree holds, for looking for what must not be there.
std::string all_strings(DendrelNode *top) {
  std::string out;
  for (DendrelNode *node : dendrel_fuzz::pre_order(top)) {
    for (const char *s : {node->name, node->text, node->namespace_uri})
      if (s) out.append(s).push_back('\n');
    for (GList *link = node->attributes; link; link = link->next) {
      auto *attribute = static_cast<DendrelAttribute *>(link->data);
      out.append(attribute->name).push_back('=');
      out.append(attribute->value).push_back('\n');
    }
  }
  return out;
}

// A tree or null from every reader of a mode; a tree is checked, written
// when its text is of sane size, and released. Returns the node count of
// the string reader's tree (0 for null).
size_t read_every_way(const std::string &bytes, const Mode &mode) {
  SCOPED_TRACE(mode.name);
  size_t count = 0;
  DendrelNode *tree = mode.parse(bytes.c_str());
  if (tree) {
    count = dendrel_fuzz::check_tree(tree);
    if (dendrel_fuzz::small_enough_to_write(tree)) g_free(dendrel_get_xml(tree));
    dendrel_free_tree(tree);
  }
  GError *error = nullptr;
  tree = dendrel_parse_data(bytes.data(), static_cast<gssize>(bytes.size()), mode.flags, &error);
  EXPECT_EQ(tree == nullptr, error != nullptr);
  if (error) g_error_free(error);
  if (tree) {
    dendrel_fuzz::check_tree(tree);
    if (dendrel_fuzz::small_enough_to_write(tree)) g_free(dendrel_get_xml(tree));
    dendrel_free_tree(tree);
  }
  return count;
}

// ---- Sizes ---------------------------------------------------------------

// A whole tree this deep is never written: its text holds two spaces per
// level on every line, some 10^12 bytes for a million levels. The innermost
// node is written instead, and the tree is walked, searched, moved and
// released, none of which may recurse.
TEST(Hostile, NestingAMillionDeep) {
  const size_t depth = scaled(1000000);
  const std::string closed = repeat("<a>", depth) + "t" + repeat("</a>", depth);
  const std::string unclosed = repeat("<a>", depth) + "t";
  for (const Mode &mode : kModes) {
    for (const std::string *doc : {&closed, &unclosed}) {
      SCOPED_TRACE(std::string(mode.name) + (doc == &closed ? " closed" : " unclosed"));
      auto start = std::chrono::steady_clock::now();
      DendrelNode *root = mode.parse(doc->c_str());
      ASSERT_NE(root, nullptr);
      EXPECT_EQ(dendrel_fuzz::check_tree(root), depth);

      DendrelNode *deepest = root;
      while (deepest->children) deepest = static_cast<DendrelNode *>(deepest->children->data);
      EXPECT_EQ(deepest->depth, static_cast<int>(depth - 1));
      // Cut off, the last piece of text may or may not have been reported.
      if (doc == &closed || deepest->text) {
        EXPECT_STREQ(deepest->text, "t");
      }
      char *leaf = dendrel_get_xml(deepest);
      EXPECT_EQ(std::string(leaf), "\n" + std::string(2 * (depth - 1), ' ') + "<a>" +
                                       (deepest->text ? "t" : "") + "</a>");
      g_free(leaf);

      size_t visits = 0;
      auto count = [](gpointer, gpointer n) { ++*static_cast<size_t *>(n); };
      dendrel_iterate_depth(root, count, &visits);
      dendrel_iterate_width(root, count, &visits);
      EXPECT_EQ(visits, 2 * depth);
      GList *found = dendrel_find_tags(root, "a");
      EXPECT_EQ(g_list_length(found), depth);
      g_list_free(found);
      EXPECT_EQ(dendrel_find_tag_with_attribute(root, "a", "x", "y"), nullptr);

      // Move the lower half up beneath the root: the depths of half a million
      // nodes are set afresh.
      DendrelNode *middle = root;
      for (size_t i = 0; i < depth / 2; ++i)
        middle = static_cast<DendrelNode *>(middle->children->data);
      dendrel_add_child(root, middle);
      EXPECT_EQ(deepest->depth, static_cast<int>(depth - depth / 2));
      EXPECT_EQ(dendrel_fuzz::check_tree(root), depth);
      dendrel_unlink_node(middle);
      EXPECT_EQ(deepest->depth, static_cast<int>(depth - 1 - depth / 2));
      dendrel_free_tree(middle);
      dendrel_free_tree(root);
      EXPECT_LT(seconds_since(start), kPromptSeconds);
    }
  }
}

TEST(Hostile, AMillionSiblings) {
  const size_t n = scaled(1000000);
  const std::string doc = "<r>" + repeat("<c/>", n) + "</r>";
  for (const Mode &mode : kModes) {
    SCOPED_TRACE(mode.name);
    auto start = std::chrono::steady_clock::now();
    DendrelNode *root = mode.parse(doc.c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(g_list_length(root->children), n);
    EXPECT_EQ(dendrel_fuzz::check_tree(root), n + 1);
    char *xml = dendrel_get_xml(root);
    EXPECT_EQ(std::strlen(xml), 3 + n * std::strlen("\n  <c></c>") + std::strlen("\n</r>\n"));
    g_free(xml);
    size_t visits = 0;
    dendrel_iterate_width(
        root, [](gpointer, gpointer v) { ++*static_cast<size_t *>(v); }, &visits);
    EXPECT_EQ(visits, n + 1);
    // Taking children off one by one from the end and the front.
    for (int i = 0; i < 5; ++i) {
      dendrel_remove_node(static_cast<DendrelNode *>(g_list_last(root->children)->data));
      dendrel_remove_node(static_cast<DendrelNode *>(root->children->data));
    }
    EXPECT_EQ(g_list_length(root->children), n - 10);
    dendrel_free_tree(root);
    EXPECT_LT(seconds_since(start), kPromptSeconds);
  }
}

// 100 MB of character data in three shapes: one run, a million lines (each
// a piece of its own, joined by line feeds) and a million references (each
// a one-character piece). A reader that joins pieces by copying the text so
// far would need hours for the last two.
TEST(Hostile, AHundredMegabytesOfText) {
  const size_t megabytes = scaled(100);
  const size_t lines = megabytes * 10000;
  struct Case {
    const char *name;
    std::string content;
    size_t text_length;
  };
  std::vector<Case> cases;
  cases.push_back({"one run", std::string(megabytes << 20, 'x'), megabytes << 20});
  cases.push_back({"lines", repeat(std::string(99, 'y') + "\n", lines), lines * 100 - 1});
  cases.push_back({"references", repeat("&amp;", lines), lines * 2 - 1});
  for (const Case &c : cases) {
    const std::string doc = "<r>" + c.content + "</r>";
    for (const Mode &mode : kModes) {
      SCOPED_TRACE(std::string(c.name) + " " + mode.name);
      auto start = std::chrono::steady_clock::now();
      DendrelNode *root = mode.parse(doc.c_str());
      ASSERT_NE(root, nullptr);
      ASSERT_NE(root->text, nullptr);
      EXPECT_EQ(std::strlen(root->text), c.text_length);
      char *xml = dendrel_get_xml(root);
      EXPECT_GE(std::strlen(xml), c.text_length + 7);
      g_free(xml);
      dendrel_free_tree(root);
      EXPECT_LT(seconds_since(start), kPromptSeconds);
    }
  }
}

// Beyond a few hundred megabytes the reader hands expat the document in
// pieces; a run of character data must still come out as one piece of text,
// without a line feed where a piece ends, and blanks that straddle the cut
// stay inside the text. Disabled by default for its size: about 3 GB of
// memory and ten seconds; run it with --gtest_also_run_disabled_tests.
TEST(Hostile, DISABLED_TextLongerThanOnePieceStaysWhole) {
  const size_t size = size_t{600} << 20;
  // The first piece of a run without '<' ends 511 MiB into the document,
  // which begins with "<r>".
  const size_t cut = (size_t{511} << 20) - 3;
  std::string blanks_at_cut(size, 'x');
  blanks_at_cut.replace(cut - 2, 4, " \t  ");
  const std::string cdata = repeat(std::string((512 << 10) - 1, 'x') + "<", size >> 19);
  const struct {
    const char *name;
    std::string doc;
    size_t text_length;
  } cases[] = {
      {"one run", "<r>" + std::string(size, 'x') + "</r>", size},
      {"blanks at the cut", "<r>" + blanks_at_cut + "</r>", size},
      {"CDATA with '<'", "<r><![CDATA[" + cdata + "]]></r>", cdata.size()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DendrelNode *root = dendrel_parse_string_no_ns(c.doc.c_str());
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->text, nullptr);
    EXPECT_EQ(std::strlen(root->text), c.text_length);
    EXPECT_EQ(std::strchr(root->text, '\n'), nullptr);
    dendrel_free_tree(root);
  }
}

TEST(Hostile, TenThousandAttributesOnOneElement) {
  const int n = 10000;
  std::string plain = "<r", prefixed = "<r xmlns:p='urn:p'";
  for (int i = 0; i < n; ++i) {
    plain += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    prefixed += " p:a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  }
  plain += "/>";
  prefixed += "/>";
  struct Case {
    const char *doc;
    Parser parse;
    const char *first, *last;
    guint count;
  };
  const Case cases[] = {
      {plain.c_str(), dendrel_parse_string, "a0", "a9999", n},
      {plain.c_str(), dendrel_parse_string_no_ns, "a0", "a9999", n},
      {prefixed.c_str(), dendrel_parse_string, "urn:p*a0", "urn:p*a9999", n},
      {prefixed.c_str(), dendrel_parse_string_no_ns, "xmlns:p", "p:a9999", n + 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.first);
    auto start = std::chrono::steady_clock::now();
    DendrelNode *root = c.parse(c.doc);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(g_list_length(root->attributes), c.count);
    EXPECT_STREQ(static_cast<DendrelAttribute *>(root->attributes->data)->name, c.first);
    EXPECT_STREQ(static_cast<DendrelAttribute *>(g_list_last(root->attributes)->data)->name,
                 c.last);
    EXPECT_STREQ(dendrel_get_attribute_value(root, c.last), "9999");
    dendrel_fuzz::check_tree(root);
    char *xml = dendrel_get_xml(root);
    EXPECT_NE(std::strstr(xml, "=\"9999\""), nullptr);
    g_free(xml);
    dendrel_free_tree(root);
    EXPECT_LT(seconds_since(start), kPromptSeconds);
  }
  // The same name twice is not well-formed: the start tag is never reported.
  EXPECT_EQ(dendrel_parse_string_no_ns(("<r" + repeat(" d='1'", 2) + "/>").c_str()), nullptr);
}

// ---- Entities -------------------------------------------------------------

std::string laughs_prologue(const std::string &base) {
  std::string dtd = "<!DOCTYPE r [\n<!ENTITY l0 \"" + base + "\">\n";
  for (int i = 1; i <= 9; ++i)
    dtd += "<!ENTITY l" + std::to_string(i) + " \"" +
           repeat("&l" + std::to_string(i - 1) + ";", 10) + "\">\n";
  return dtd + "]>\n";
}

// Fully expanded, each of these is gigabytes of text or hundreds of millions
// of elements. expat's amplification limit stops it after a few megabytes,
// and the reader keeps what was built up to there, so the call returns soon
// with a small partial tree; the strict reader reports the limit.
TEST(Hostile, EntityAmplificationStopsEarly) {
  const std::string big(50000, 'q');
  const struct {
    const char *name;
    std::string doc;
  } cases[] = {
      {"billion laughs in text", laughs_prologue("lol") + "<r>&l9;</r>"},
      {"billion laughs in an attribute", laughs_prologue("lol") + "<r a=\"&l9;\"/>"},
      {"billion elements", laughs_prologue("<e/>") + "<r>&l9;</r>"},
      {"quadratic blowup",
       "<!DOCTYPE r [<!ENTITY b \"" + big + "\">]><r>" + repeat("&b;", 50000) + "</r>"},
  };
  for (const auto &c : cases) {
    for (const Mode &mode : kModes) {
      SCOPED_TRACE(std::string(c.name) + " " + mode.name);
      auto start = std::chrono::steady_clock::now();
      DendrelNode *root = mode.parse(c.doc.c_str());
      if (root) {
        EXPECT_LT(dendrel_fuzz::check_tree(root), size_t{10000000});
        EXPECT_LT(all_strings(root).size(), size_t{100} << 20);
        dendrel_free_tree(root);
      }
      GError *error = nullptr;
      root =
          dendrel_parse_data(c.doc.data(), static_cast<gssize>(c.doc.size()), mode.flags, &error);
      EXPECT_EQ(root, nullptr);
      ASSERT_NE(error, nullptr);
      EXPECT_TRUE(g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_LIMIT)) << error->message;
      g_error_free(error);
      EXPECT_LT(seconds_since(start), kPromptSeconds);
    }
  }
  // The text case: the root was reported before the expansion began (expat
  // stops it before the first piece of text is delivered).
  DendrelNode *root = dendrel_parse_string_no_ns(cases[0].doc.c_str());
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->name, "r");
  EXPECT_EQ(root->children, nullptr);
  if (root->text) {
    EXPECT_EQ(std::strncmp(root->text, "lol", 3), 0);
  }
  dendrel_free_tree(root);
}

// No external entity, DTD or parameter entity is ever read, by any form of
// system identifier, from a string or from a file lying beside the target.
TEST(Hostile, ExternalEntitiesAreNeverLoaded) {
  TempDir dir("hostile");
  const std::string marker = "MARKER-4f1d9c-never-read";
  const std::string secret = dir.write("secret.txt", marker);
  const std::string dtd = dir.write(
      "secret.dtd", "<!ENTITY e \"" + marker + "\"><!ATTLIST r leak CDATA \"" + marker + "\">");
  const std::vector<std::string> docs = {
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + secret + "\">]><r>&e;</r>",
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + secret + "\">]><r>&e;</r>",
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"secret.txt\">]><r>&e;</r>",
      "<!DOCTYPE r [<!ENTITY e PUBLIC \"-//x//y\" \"" + secret + "\">]><r>&e;</r>",
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + secret + "\">]><r a=\"&e;\"/>",
      "<!DOCTYPE r SYSTEM \"" + dtd + "\"><r>&e;</r>",
      "<!DOCTYPE r SYSTEM \"secret.dtd\"><r/>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><r>&e;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]><r/>",
  };
  for (size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(docs[i]);
    const std::string file = dir.write("doc" + std::to_string(i) + ".xml", docs[i]);
    std::vector<DendrelNode *> trees;
    for (const Mode &mode : kModes) {
      trees.push_back(mode.parse(docs[i].c_str()));
      trees.push_back(dendrel_parse_data(docs[i].data(), static_cast<gssize>(docs[i].size()),
                                         mode.flags, nullptr));
      trees.push_back(dendrel_load_file_full(file.c_str(), mode.flags, nullptr));
    }
    trees.push_back(dendrel_load_file(file.c_str()));
    trees.push_back(dendrel_load_file_no_ns(file.c_str()));
    for (DendrelNode *tree : trees) {
      if (!tree) continue;
      EXPECT_EQ(all_strings(tree).find(marker), std::string::npos);
      char *xml = dendrel_get_xml(tree);
      EXPECT_EQ(std::string(xml).find(marker), std::string::npos);
      g_free(xml);
      dendrel_free_tree(tree);
    }
  }
}

// ---- Encodings and bytes ----------------------------------------------------

// Whatever bytes come in, what the tree holds is UTF-8, and so is its text.
TEST(Hostile, InvalidUtf8GivesTreeOrNullOfValidUtf8) {
  const char *const docs[] = {
      "<r>\xff</r>",
      "<r>\xc0\xaf</r>",              // overlong '/'
      "<r>\xed\xa0\x80</r>",          // a UTF-16 surrogate
      "<r>\xf4\x90\x80\x80</r>",      // beyond U+10FFFF
      "<r>\xf8\x88\x80\x80\x80</r>",  // a five-byte form
      "<r>ab\xe2\x82</r>",            // cut inside a character
      "<r>ab\xe2\x82",                // cut at the very end
      "<r a=\"\xfe\"/>",              // in a value
      "<r \xe9=\"1\"/>",              // in a name
      "<\xff/>",                      // in the root's name
      "<r>ok</r>\xff",                // after the root
      "\xef\xbb\xbf<r>\xa0</r>",      // behind a byte-order mark
      "<?xml version='1.0' encoding='UTF-8'?><r>\x80</r>",
      "<?xml version='1.0' encoding='no-such'?><r/>",
      "<?xml version='1.0' encoding='ISO-8859-1'?><r a='\xff'>\xe9</r>",  // fine there
  };
  for (const char *doc : docs) {
    SCOPED_TRACE(doc);
    for (const Mode &mode : kModes) {
      read_every_way(doc, mode);
      DendrelNode *tree = mode.parse(doc);
      if (!tree) continue;
      std::string strings = all_strings(tree);
      EXPECT_TRUE(g_utf8_validate(strings.data(), static_cast<gssize>(strings.size()), nullptr));
      char *xml = dendrel_get_xml(tree);
      EXPECT_TRUE(g_utf8_validate(xml, -1, nullptr));
      g_free(xml);
      dendrel_free_tree(tree);
    }
  }
}

// The string readers end at the first zero byte; the explicit-length reader
// rejects it (no XML character is zero).
TEST(Hostile, EmbeddedZeroByte) {
  const std::string doc("<r>ab\0cd</r>", 12);
  TempDir dir("hostile");
  const std::string file = dir.write("zero.xml", doc);
  for (const Mode &mode : kModes) {
    SCOPED_TRACE(mode.name);
    for (DendrelNode *tree :
         {mode.parse(doc.c_str()), mode.flags == DENDREL_PARSE_DEFAULT
                                       ? dendrel_load_file(file.c_str())
                                       : dendrel_load_file_no_ns(file.c_str())}) {
      ASSERT_NE(tree, nullptr);
      EXPECT_STREQ(tree->name, "r");
      EXPECT_EQ(all_strings(tree).find("cd"), std::string::npos);
      EXPECT_TRUE(tree->text == nullptr || std::string(tree->text) == "ab");
      dendrel_free_tree(tree);
    }
    GError *error = nullptr;
    EXPECT_EQ(dendrel_parse_data(doc.data(), static_cast<gssize>(doc.size()), mode.flags, &error),
              nullptr);
    EXPECT_NE(error, nullptr);
    g_clear_error(&error);
    EXPECT_EQ(dendrel_load_file_full(file.c_str(), mode.flags, &error), nullptr);
    EXPECT_NE(error, nullptr);
    g_clear_error(&error);
    EXPECT_EQ(mode.parse(std::string("\0<r/>", 5).c_str()), nullptr);
  }
}

std::string utf16(const std::string &ascii, bool big_endian, bool bom) {
  std::string out;
  if (bom) out += big_endian ? "\xfe\xff" : "\xff\xfe";
  for (char c : ascii) {
    if (big_endian) out.push_back('\0');
    out.push_back(c);
    if (!big_endian) out.push_back('\0');
  }
  return out;
}

// UTF-16 always holds zero bytes, so the string readers and the plain file
// readers see no element; the explicit-length readers read the document.
TEST(Hostile, Utf16WithAndWithoutByteOrderMark) {
  const std::string text = "<r a=\"1\">t\xc3\xa9</r>";  // \xc3\xa9 stays two code units
  TempDir dir("hostile");
  for (bool big_endian : {false, true}) {
    for (bool bom : {true, false}) {
      const std::string doc = utf16(text, big_endian, bom);
      SCOPED_TRACE(std::string(big_endian ? "big-endian" : "little-endian") +
                   (bom ? " with mark" : " without mark"));
      const std::string file =
          dir.write(std::string(big_endian ? "be" : "le") + (bom ? "-bom" : "") + ".xml", doc);
      for (const Mode &mode : kModes) {
        EXPECT_EQ(mode.parse(doc.c_str()), nullptr);
        read_every_way(doc, mode);
        DendrelNode *tree =
            dendrel_parse_data(doc.data(), static_cast<gssize>(doc.size()), mode.flags, nullptr);
        DendrelNode *loaded = dendrel_load_file_full(file.c_str(), mode.flags, nullptr);
        EXPECT_TRUE(dendrel_fuzz::same_tree(tree, loaded, dendrel_fuzz::Compare::kFull) ||
                    (!tree && !loaded));
        if (bom) {
          ASSERT_NE(tree, nullptr);
          EXPECT_STREQ(tree->name, "r");
          EXPECT_STREQ(dendrel_get_attribute_value(tree, "a"), "1");
          EXPECT_TRUE(g_utf8_validate(tree->text, -1, nullptr));
        }
        dendrel_free_tree(loaded);
        dendrel_free_tree(tree);
      }
      EXPECT_EQ(dendrel_load_file(file.c_str()), nullptr);
      EXPECT_EQ(dendrel_load_file_no_ns(file.c_str()), nullptr);
    }
  }
}

// Every prefix of a small namespaced document: a tree or null that writes
// and releases cleanly, and never fewer elements for a longer prefix, since
// a prefix only cuts off reports that a longer text would add.
TEST(Hostile, EveryTruncationOfANamespacedDocument) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE p:r [<!ATTLIST c d CDATA \"dv\">]>\n"
      "<p:r xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:a=\"1 &amp; 2\" b='x'>\n"
      "  <c>t &lt; u<![CDATA[ <raw> ]]></c><!-- note --><?pi x?>\n"
      "  <p:e xmlns=\"\" f=\"&#x41;\"><g/>\xc3\xa9</p:e>\n"
      "</p:r>\n";
  for (const Mode &mode : kModes) {
    SCOPED_TRACE(mode.name);
    size_t previous = 0;
    for (size_t length = 0; length <= doc.size(); ++length) {
      SCOPED_TRACE(length);
      const std::string prefix = doc.substr(0, length);
      size_t count = read_every_way(prefix, mode);
      EXPECT_GE(count, previous);
      previous = count;
      GError *error = nullptr;
      DendrelNode *strict =
          dendrel_parse_data(prefix.data(), static_cast<gssize>(length), mode.flags, &error);
      if (strict) {
        EXPECT_GE(length, doc.rfind("</p:r>") + 6);
      }
      dendrel_free_tree(strict);
      g_clear_error(&error);
    }
    EXPECT_EQ(previous, 4u);
  }
}

// ---- Replays ----------------------------------------------------------------

void replay(const std::string &path, void (*run)(const uint8_t *, size_t)) {
  SCOPED_TRACE(path);
  std::string bytes;
  ASSERT_TRUE(read_file(path, &bytes));
  run(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// Inputs that once broke a fuzz target, run through the same harness; a
// broken promise aborts the program.
TEST(Hostile, FuzzRegressionsStayFixed) {
  const std::string root = std::string(DENDREL_SOURCE_DIR) + "/fuzz/regressions/";
  const struct {
    const char *dir;
    void (*run)(const uint8_t *, size_t);
  } targets[] = {{"tree", dendrel_fuzz::run_tree},
                 {"roundtrip", dendrel_fuzz::run_roundtrip},
                 {"load", dendrel_fuzz::run_load}};
  for (const auto &target : targets)
    for (const std::string &file : files_below(root + target.dir)) replay(file, target.run);
}

// Real documents, valid and broken, that no one here wrote: the edit script
// and the write-and-reread property over each of them.
TEST(Hostile, CorpusThroughTheFuzzHarness) {
  if (corpus_dir().empty()) GTEST_SKIP() << kNoCorpus;
  std::vector<std::string> files = files_below(corpus_dir());
  ASSERT_GT(files.size(), 1000u) << "too few files under " << corpus_dir();
  for (const std::string &file : files) {
    replay(file, dendrel_fuzz::run_tree);
    replay(file, dendrel_fuzz::run_roundtrip);
  }
}

}  // namespace
