// Faithful documents: a tree read with DENDREL_PARSE_FAITHFUL is the plain
// read's tree, and DENDREL_WRITE_FAITHFUL gives its source back, byte for
// byte, with only what was edited written anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dendrel.h"
#include "support/corpus.h"
#include "support/misc_items.h"
#include "support/owners.h"
#include "support/temp_dir.h"
#include "support/tree_compare.h"

namespace {

using dendrel_test::difference;

constexpr DendrelParseFlags kModels[] = {
    DENDREL_PARSE_DEFAULT, DENDREL_PARSE_NO_NS, DENDREL_PARSE_TEXT_RUNS,
    static_cast<DendrelParseFlags>(DENDREL_PARSE_NO_NS | DENDREL_PARSE_TEXT_RUNS)};

// Under valgrind and ThreadSanitizer (DENDREL_QUICK=1) the suite's tests
// take one document in eight.
std::size_t corpus_step() { return std::getenv("DENDREL_QUICK") ? 8 : 1; }

DendrelParseFlags faithful(DendrelParseFlags flags) {
  return static_cast<DendrelParseFlags>(flags | DENDREL_PARSE_FAITHFUL);
}

std::string write_faithful(const DendrelNode *node, GError **error = nullptr) {
  gsize length = 0;
  char *text = dendrel_write_string(node, DENDREL_WRITE_FAITHFUL, 2, &length, error);
  std::string out = text ? std::string(text, length) : "";
  g_free(text);
  return out;
}

Tree read(const std::string &text, DendrelParseFlags flags) {
  return Tree(dendrel_parse_data(text.data(), static_cast<gssize>(text.size()), flags, nullptr));
}

DendrelNode *child(DendrelNode *node, guint index) {
  return static_cast<DendrelNode *>(g_list_nth_data(node->children, index));
}

DendrelNode *element(const char *name) {
  DendrelNode *node = dendrel_create_node();
  dendrel_set_name(node, name);
  return node;
}

// The output of an edit reads back, in the read's own mode, as the edited tree.
void expect_reads_back(const std::string &written, const DendrelNode *edited,
                       DendrelParseFlags flags) {
  Tree again = read(written, flags);
  ASSERT_TRUE(again.get()) << written;
  EXPECT_EQ(difference(edited, again.get()), "") << written;
}

TEST(FaithfulRead, PublicFieldsAreThoseOfThePlainRead) {
  const std::string doc =
      "<?xml version='1.0'?>\n<!DOCTYPE r [<!ENTITY e '<i>in</i>'><!ATTLIST r d CDATA 'dv'>]>\n"
      "<!-- c --><r xmlns:p='urn:p' p:a='1'>\n  <p:x>Nails &amp; <![CDATA[screws]]></p:x>&e;\n"
      "  <?pi data?><y/>tail</r>\n";
  for (DendrelParseFlags flags : kModels) {
    Tree plain = read(doc, flags);
    Tree kept = read(doc, faithful(flags));
    ASSERT_TRUE(kept.get());
    EXPECT_EQ(difference(plain.get(), kept.get()), "") << flags;
    EXPECT_EQ(write_faithful(kept.get()), doc) << flags;
  }
}

TEST(FaithfulRead, FilesAndRejectionsAsWithoutTheFlag) {
  GError *error = nullptr;
  EXPECT_EQ(dendrel_parse_data("<a><b></a>", -1, DENDREL_PARSE_FAITHFUL, &error), nullptr);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, DENDREL_ERROR_MALFORMED);
  EXPECT_STREQ(error->message, "1:9: mismatched tag");
  g_clear_error(&error);
  // A UTF-16 mark with a declaration of UTF-8 is rejected as expat rejects it.
  const char bad[] = "\xff\xfe<\0?\0x\0m\0l\0 \0v\0e\0r\0s\0i\0o\0n\0=\0'\0001\0.\0000\0'\0 \0"
                     "e\0n\0c\0o\0d\0i\0n\0g\0=\0'\0u\0t\0f\0-\08\0'\0?\0>\0<\0a\0/\0>\0";
  EXPECT_EQ(dendrel_parse_data(bad, sizeof bad - 1, DENDREL_PARSE_FAITHFUL, &error), nullptr);
  EXPECT_EQ(dendrel_parse_data(bad, sizeof bad - 1, DENDREL_PARSE_DEFAULT, nullptr), nullptr);
  g_clear_error(&error);

  // A name character that expat takes in UTF-16 alone (U+00BA): the
  // document is read as without the flag, and written by the checked writer.
  const std::string wide("\xff\xfe<\0\xba\0/\0>\0", 10);
  Tree odd = read(wide, faithful(DENDREL_PARSE_DEFAULT));
  ASSERT_TRUE(odd.get());
  EXPECT_STREQ(odd.get()->name, "\xc2\xba");
  EXPECT_EQ(write_faithful(odd.get()), dendrel_test::written(odd.get()));

  TempDir dir;
  std::string path = dir.path() + "/doc.xml";
  const std::string doc = "<?xml version='1.0'?>\r\n<r>\r\n  <a/>\r\n</r>\r\n";
  ASSERT_TRUE(g_file_set_contents(path.c_str(), doc.data(), static_cast<gssize>(doc.size()), nullptr));
  DendrelLosses losses;
  Tree loaded(dendrel_load_file_counted(path.c_str(), DENDREL_PARSE_FAITHFUL, &losses, &error));
  ASSERT_TRUE(loaded.get());
  EXPECT_EQ(write_faithful(loaded.get()), doc);
  // A file of a mebibyte and more is kept in the buffer it was read into:
  // written back whole, edited, and (malformed) refused with its path.
  std::string big = "<r>\n";
  while (big.size() < (std::size_t{1} << 20)) big += "  <item n='12345'>some text</item>\n";
  big += "</r>\n";
  for (bool malformed : {false, true}) {
    std::string bytes = malformed ? big.substr(0, big.size() - 2) : big;
    ASSERT_TRUE(g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                                    nullptr));
    Tree large(dendrel_load_file_full(path.c_str(), DENDREL_PARSE_FAITHFUL, &error));
    if (malformed) {
      EXPECT_FALSE(large.get());
      ASSERT_TRUE(error);
      EXPECT_TRUE(g_str_has_prefix(error->message, path.c_str())) << error->message;
      g_clear_error(&error);
      continue;
    }
    ASSERT_TRUE(large.get());
    EXPECT_EQ(write_faithful(large.get()), bytes);
    dendrel_set_attribute(child(large.get(), 1), "n", "6");
    std::string edited = bytes;
    edited.replace(edited.find("12345", edited.find("12345") + 1), 5, "6");
    EXPECT_EQ(write_faithful(large.get()), edited);
  }
  std::string missing = dir.path() + "/none.xml";
  EXPECT_EQ(dendrel_load_file_full(missing.c_str(), DENDREL_PARSE_FAITHFUL, &error), nullptr);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, G_FILE_ERROR);
  g_clear_error(&error);
}

// Every document of the suite that the reading accepts, in every mode and
// text model, comes back byte for byte, and its tree is the plain read's.
TEST(FaithfulCorpus, EveryAcceptedDocumentComesBackByteForByte) {
  if (corpus_dir().empty()) GTEST_SKIP() << kNoCorpus;
  std::size_t accepted = 0, identical = 0;
  std::vector<std::string> files = files_below(corpus_dir(), ".xml");
  for (std::size_t i = 0; i < files.size(); i += corpus_step()) {
    const std::string &path = files[i];
    gchar *data = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &data, &length, nullptr)) continue;
    for (DendrelParseFlags flags : kModels) {
      Tree plain(dendrel_parse_data(data, static_cast<gssize>(length), flags, nullptr));
      Tree kept(dendrel_parse_data(data, static_cast<gssize>(length), faithful(flags), nullptr));
      ASSERT_EQ(plain.get() != nullptr, kept.get() != nullptr) << path << " " << flags;
      if (!kept.get()) continue;
      ++accepted;
      ASSERT_EQ(difference(plain.get(), kept.get()), "") << path << " " << flags;
      GError *error = nullptr;
      std::string out = write_faithful(kept.get(), &error);
      ASSERT_EQ(error, nullptr) << path << ": " << error->message;
      EXPECT_TRUE(out.size() == length && std::memcmp(out.data(), data, length) == 0)
          << path << " " << flags;
      identical += out.size() == length && std::memcmp(out.data(), data, length) == 0;
      // An element without children holds its one run, trimmed, as text
      // in the whole-run model: the leading text decoded from the source.
      if (!(flags & DENDREL_PARSE_TEXT_RUNS)) continue;
      GList *all = dendrel_get_all_tags(kept.get());
      for (GList *link = all; link; link = link->next) {
        auto *node = static_cast<DendrelNode *>(link->data);
        const char *leading = dendrel_get_leading_text(node);
        if (node->children || !leading || !*leading) continue;
        char *trimmed = g_strstrip(g_strdup(leading));
        EXPECT_STREQ(*trimmed ? trimmed : nullptr, node->text) << path;
        g_free(trimmed);
      }
      g_list_free(all);
    }
    g_free(data);
  }
  EXPECT_GT(accepted, 4000u / corpus_step());
  std::printf("[ faithful ] %zu reads accepted, %zu written back byte for byte\n", accepted,
              identical);
}

// Edits of every kind, each with the exact text it gives.
struct EditCase {
  const char *what;
  DendrelParseFlags flags;
  const char *input;
  std::function<void(DendrelNode *)> edit;
  const char *output;
};

TEST(FaithfulWrite, EditsChangeOnlyTheirOwnBytes) {
  const char *conf =
      "<?xml version=\"1.0\"?>\n<!-- settings -->\n<conf a='1'  b=\"2\">\n"
      "  <!-- the first -->\n  <item id=\"i1\">one</item>\n  <item id=\"i2\"/>\n"
      "  <p>Hello <b>big</b> world</p>\n</conf>\n";
  const EditCase cases[] = {
      {"an attribute set by hand, same length and place", DENDREL_PARSE_DEFAULT, conf,
       [](DendrelNode *root) {
         DendrelAttribute *id = dendrel_get_attribute(child(root, 0), "id");
         g_free(id->value);
         id->value = g_strdup("I1");
       },
       "<?xml version=\"1.0\"?>\n<!-- settings -->\n<conf a='1'  b=\"2\">\n"
       "  <!-- the first -->\n  <item id=\"I1\">one</item>\n  <item id=\"i2\"/>\n"
       "  <p>Hello <b>big</b> world</p>\n</conf>\n"},
      {"a value in single quotes keeps them", DENDREL_PARSE_NO_NS, "<r a='x'/>",
       [](DendrelNode *root) { dendrel_get_attribute(root, "a")->value[0] = '\''; },
       "<r a='&apos;'/>"},
      {"a new attribute after the last, a removed one with its space", DENDREL_PARSE_DEFAULT,
       conf,
       [](DendrelNode *root) {
         dendrel_remove_attribute(root, "a");
         dendrel_add_attribute(root, "c", "3 < 4");
       },
       "<?xml version=\"1.0\"?>\n<!-- settings -->\n<conf  b=\"2\"  c=\"3 &lt; 4\">\n"
       "  <!-- the first -->\n  <item id=\"i1\">one</item>\n  <item id=\"i2\"/>\n"
       "  <p>Hello <b>big</b> world</p>\n</conf>\n"},
      {"a new text, a rename, a removed element and its line", DENDREL_PARSE_DEFAULT, conf,
       [](DendrelNode *root) {
         dendrel_set_text(child(root, 0), "uno & due");
         dendrel_set_name(child(root, 0), "entry");
         dendrel_remove_node(child(root, 1));
         dendrel_set_text(child(child(root, 1), 0), "small");
       },
       "<?xml version=\"1.0\"?>\n<!-- settings -->\n<conf a='1'  b=\"2\">\n"
       "  <!-- the first -->\n  <entry id=\"i1\"><![CDATA[uno & due]]></entry>\n"
       "  <p>Hello <b>small</b> world</p>\n</conf>\n"},
      {"text for the whole-run model uses references", DENDREL_PARSE_TEXT_RUNS,
       "<r>\n  <a>old</a>\n</r>",
       [](DendrelNode *root) { dendrel_set_text(child(root, 0), "Nails & screws"); },
       "<r>\n  <a>Nails &amp; screws</a>\n</r>"},
      {"a new child takes its siblings' indentation", DENDREL_PARSE_DEFAULT, conf,
       [](DendrelNode *root) {
         DendrelNode *added = element("new");
         dendrel_set_text(added, "x");
         dendrel_add_child(root, added);
         dendrel_add_child(added, element("sub"));
       },
       "<?xml version=\"1.0\"?>\n<!-- settings -->\n<conf a='1'  b=\"2\">\n"
       "  <!-- the first -->\n  <item id=\"i1\">one</item>\n  <item id=\"i2\"/>\n"
       "  <p>Hello <b>big</b> world</p>\n  <new>x\n    <sub></sub>\n  </new>\n</conf>\n"},
      {"children of elements that had none", DENDREL_PARSE_NO_NS,
       "<r>\n\t<a/>\n\t<b></b>\n</r>",
       [](DendrelNode *root) {
         dendrel_add_child(child(root, 0), element("x"));
         dendrel_add_child(child(root, 1), element("y"));
       },
       "<r>\n\t<a>\n\t  <x></x>\n\t</a>\n\t<b>\n\t  <y></y>\n\t</b>\n</r>"},
      {"no white space added in mixed content", DENDREL_PARSE_DEFAULT,
       "<p>Hello <b>big</b> world</p>",
       [](DendrelNode *root) { dendrel_add_child(root, element("i")); },
       "<p>Hello <b>big</b> world<i></i></p>"},
      {"a removed element in mixed content keeps the text around it", DENDREL_PARSE_NO_NS,
       "<p>Hello <b>big</b> world</p>", [](DendrelNode *root) { dendrel_remove_node(child(root, 0)); },
       // The two runs read as one would be one line of text: the text is
       // written anew, as the tree holds it.
       "<p>Hello\nworld </p>"},
      {"a moved subtree keeps its bytes", DENDREL_PARSE_NO_NS,
       "<r>\n  <a k = 'v'>x<!--c--></a>\n  <b/>\n</r>",
       [](DendrelNode *root) { dendrel_add_child(root, child(root, 0)); },
       "<r>\n  <b/>\n  <a k = 'v'>x<!--c--></a>\n</r>"},
      {"prefixes kept, new attribute prefixes bound", DENDREL_PARSE_DEFAULT,
       "<r xmlns='u' xmlns:p='v'>\n  <p:a p:k='1'/>\n</r>",
       [](DendrelNode *root) {
         dendrel_set_name(child(root, 0), "aa");
         dendrel_add_attribute(child(root, 0), "v*z", "2");
         dendrel_add_attribute(child(root, 0), "w*z", "3");
         dendrel_add_child(root, element("f"));
       },
       "<r xmlns='u' xmlns:p='v'>\n  <p:aa p:k='1' p:z=\"2\" xmlns:ns1=\"w\" ns1:z=\"3\"/>\n"
       "  <f xmlns=\"\"></f>\n</r>"},
      {"a renamed element with an end tag", DENDREL_PARSE_DEFAULT,
       "<r xmlns:p='v'><p:a>t</p:a ></r>",
       [](DendrelNode *root) { dendrel_set_name(child(root, 0), "b"); },
       "<r xmlns:p='v'><p:b>t</p:b ></r>"},
      {"new children and items among siblings with no white space between add none",
       DENDREL_PARSE_NO_NS, "<r><a/><b>t</b></r>",
       [](DendrelNode *root) {
         DendrelNode *added = element("c");
         dendrel_add_child(added, element("d"));
         dendrel_add_child(root, added);
         EXPECT_TRUE(dendrel_add_misc(root, 1, DENDREL_MISC_COMMENT, nullptr, "n"));
       },
       "<r><a/><!--n--><b>t</b><c><d></d></c></r>"},
      {"a value that holds references", DENDREL_PARSE_NO_NS,
       "<!DOCTYPE r [<!ENTITY e 'E'>]><r a='&e;&#65;' b='1'/>",
       [](DendrelNode *root) { dendrel_add_attribute(root, "b", "2"); },
       "<!DOCTYPE r [<!ENTITY e 'E'>]><r a='&e;&#65;' b='2'/>"},
  };
  for (const EditCase &edit : cases) {
    SCOPED_TRACE(edit.what);
    Tree tree = read(edit.input, faithful(edit.flags));
    ASSERT_TRUE(tree.get());
    edit.edit(tree.get());
    std::string out = write_faithful(tree.get());
    EXPECT_EQ(out, edit.output);
    expect_reads_back(out, tree.get(), edit.flags);
  }
}

// What an entity's expansion gave is left to its reference while it holds;
// an edit inside it writes the element that holds the reference anew.
TEST(FaithfulWrite, ElementsFromAnEntity) {
  const std::string doc = "<!DOCTYPE r [<!ENTITY e '<i>in</i><j/>'>]>\n<r>\n  <a>&e;</a>\n</r>";
  for (DendrelParseFlags flags : kModels) {
    Tree tree = read(doc, faithful(flags));
    ASSERT_TRUE(tree.get());
    EXPECT_EQ(write_faithful(tree.get()), doc);
    DendrelNode *a = child(tree.get(), 0);
    dendrel_set_text(child(a, 0), "out");
    expect_reads_back(write_faithful(tree.get()), tree.get(), flags);
    dendrel_remove_node(child(a, 1));
    expect_reads_back(write_faithful(tree.get()), tree.get(), flags);
  }
}

// A document in another encoding stays in it; what the encoding cannot
// hold becomes a character reference.
TEST(FaithfulWrite, TheDocumentsOwnEncoding) {
  const std::string latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?>\n<r a='\xe9'>\xe9</r>\n";
  Tree tree = read(latin1, faithful(DENDREL_PARSE_DEFAULT));
  ASSERT_TRUE(tree.get());
  EXPECT_STREQ(tree.get()->text, "\xc3\xa9");
  EXPECT_EQ(write_faithful(tree.get()), latin1);
  // e acute, euro sign: in a value the reference reads back whole; in
  // text only for the reader of whole runs.
  dendrel_add_attribute(tree.get(), "a", "\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(write_faithful(tree.get()),
            "<?xml version='1.0' encoding='ISO-8859-1'?>\n<r a='\xe9&#x20ac;'>\xe9</r>\n");
  expect_reads_back(write_faithful(tree.get()), tree.get(), DENDREL_PARSE_DEFAULT);
  dendrel_set_text(tree.get(), "\xc3\xa9\xe2\x82\xac");
  GError *error = nullptr;
  EXPECT_EQ(write_faithful(tree.get(), &error), "");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, DENDREL_ERROR_UNWRITABLE);
  g_clear_error(&error);
  Tree runs = read(latin1, faithful(DENDREL_PARSE_TEXT_RUNS));
  dendrel_set_text(runs.get(), "\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(write_faithful(runs.get()),
            "<?xml version='1.0' encoding='ISO-8859-1'?>\n<r a='\xe9'>\xe9&#x20ac;</r>\n");
  expect_reads_back(write_faithful(runs.get()), runs.get(), DENDREL_PARSE_TEXT_RUNS);

  const std::string sjis = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r>\x93\xfa\x96\x7b</r>";
  Tree japanese = read(sjis, faithful(DENDREL_PARSE_DEFAULT));
  ASSERT_TRUE(japanese.get());
  EXPECT_EQ(write_faithful(japanese.get()), sjis);
  dendrel_add_attribute(japanese.get(), "k", "\xe6\x97\xa5");
  EXPECT_EQ(write_faithful(japanese.get()),
            "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r k=\"\x93\xfa\">\x93\xfa\x96\x7b</r>");

  const char utf16[] = "\xff\xfe<\0r\0>\0x\0<\0/\0r\0>\0";
  std::string bytes(utf16, sizeof utf16 - 1);
  Tree wide = read(bytes, faithful(DENDREL_PARSE_DEFAULT));
  ASSERT_TRUE(wide.get());
  EXPECT_EQ(write_faithful(wide.get()), bytes);
  dendrel_set_text(wide.get(), "yz");
  EXPECT_EQ(write_faithful(wide.get()), std::string("\xff\xfe<\0r\0>\0y\0z\0<\0/\0r\0>\0", 20));
}

// Where no reference can stand for a character that the encoding cannot
// hold (a name, or text of the default model, also in a new element), the
// write fails rather than give a document that reads back otherwise.
TEST(FaithfulWrite, WhatTheEncodingCannotHoldWithoutAReference) {
  const std::string latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?>\n<r a='x'/>\n";
  const char *const e_acute = "\xc3\xa9", *const euro = "\xe2\x82\xac";
  struct Case {
    const char *what;
    void (*edit)(DendrelNode *root, const char *text);
    bool runs_write;  // the reader of whole runs reads the reference back
  };
  const Case cases[] = {
      {"text of a new element",
       [](DendrelNode *root, const char *text) {
         DendrelNode *added = dendrel_create_node();
         dendrel_set_name(added, "n");
         dendrel_set_text(added, text);
         dendrel_add_child(root, added);
       },
       true},
      {"name of a new element",
       [](DendrelNode *root, const char *text) {
         DendrelNode *added = dendrel_create_node();
         dendrel_set_name(added, (std::string("n") + text).c_str());
         dendrel_add_child(root, added);
       },
       false},
      {"new name",
       [](DendrelNode *root, const char *text) {
         dendrel_set_name(root, (std::string("r") + text).c_str());
       },
       false},
      {"new attribute name",
       [](DendrelNode *root, const char *text) {
         dendrel_add_attribute(root, (std::string("b") + text).c_str(), "v");
       },
       false},
  };
  for (const Case &c : cases) {
    for (DendrelParseFlags flags : kModels) {
      SCOPED_TRACE(c.what);
      bool runs = flags & DENDREL_PARSE_TEXT_RUNS;
      // The encoding holds e acute: written as it is.
      Tree held = read(latin1, faithful(flags));
      ASSERT_TRUE(held.get());
      c.edit(held.get(), e_acute);
      expect_reads_back(write_faithful(held.get()), held.get(), flags);
      Tree tree = read(latin1, faithful(flags));
      c.edit(tree.get(), euro);
      GError *error = nullptr;
      std::string out = write_faithful(tree.get(), &error);
      if (runs && c.runs_write) {
        EXPECT_FALSE(error);
        EXPECT_NE(out.find("&#x20ac;"), std::string::npos);
        expect_reads_back(out, tree.get(), flags);
      } else {
        EXPECT_EQ(out, "");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, DENDREL_ERROR_UNWRITABLE);
      }
      g_clear_error(&error);
    }
  }
}

TEST(FaithfulWrite, UnwritableEditsAndOtherTrees) {
  Tree tree = read("<r><a/></r>", faithful(DENDREL_PARSE_DEFAULT));
  dendrel_set_text(child(tree.get(), 0), "bad \x01");
  GError *error = nullptr;
  EXPECT_EQ(write_faithful(tree.get(), &error), "");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, DENDREL_ERROR_UNWRITABLE);
  EXPECT_TRUE(g_str_has_prefix(error->message, "/r/a: ")) << error->message;
  g_clear_error(&error);
  // A tree read without the flag is written as the checked writer writes it.
  Tree plain = read("<r>\n<a/></r>", DENDREL_PARSE_DEFAULT);
  EXPECT_EQ(write_faithful(plain.get()), dendrel_test::written(plain.get()));
}

// Elements know the document they were read in: one moved into the tree of
// another is written there as a new one, and each document's own elements
// keep their bytes, also when stores come and go between the reads.
TEST(FaithfulWrite, AnElementOfAnotherDocumentIsWrittenAsANewOne) {
  for (int round = 0; round < 3; ++round) {
    Tree gone = read("<g a = '1'/>", faithful(DENDREL_PARSE_NO_NS));
    Tree one = read("<r>\n  <x  k='1'/>\n</r>", faithful(DENDREL_PARSE_NO_NS));
    gone.reset();
    Tree other = read("<s>\n  <y  k='2'/>\n  <z/>\n</s>", faithful(DENDREL_PARSE_NO_NS));
    dendrel_add_child(one.get(), child(other.get(), 0));
    EXPECT_EQ(write_faithful(one.get()), "<r>\n  <x  k='1'/>\n  <y k=\"2\"></y>\n</r>");
    EXPECT_EQ(write_faithful(other.get()), "<s>\n  <z/>\n</s>");
  }
}

// What the checked writer refuses in a tag written anew, the faithful
// writer refuses too, naming the node and what the caller gave: a name that
// is no XML name, two attributes of one name.
TEST(FaithfulWrite, NamesAndAttributesTheCheckedWriterRefuses) {
  struct Case {
    const char *what;
    DendrelParseFlags flags;
    std::function<void(DendrelNode *)> edit;
    const char *message;
  };
  auto twice = [](DendrelNode *a) {
    auto *attribute = g_new0(DendrelAttribute, 1);
    attribute->name = g_strdup(static_cast<DendrelAttribute *>(a->attributes->data)->name);
    attribute->value = g_strdup("2");
    a->attributes = g_list_append(a->attributes, attribute);
  };
  auto null_value = [](DendrelNode *a) {
    g_clear_pointer(&static_cast<DendrelAttribute *>(a->attributes->data)->value, g_free);
  };
  auto null_name = [](DendrelNode *a) {
    g_clear_pointer(&static_cast<DendrelAttribute *>(a->attributes->data)->name, g_free);
  };
  const Case cases[] = {
      {"a renamed element", DENDREL_PARSE_NO_NS, [](DendrelNode *a) { dendrel_set_name(a, "b c"); },
       "/r/*[1]: name \"b c\" is not an XML name"},
      {"a renamed element, namespaces", DENDREL_PARSE_DEFAULT,
       [](DendrelNode *a) { dendrel_set_name(a, "p:q"); }, "/r/p:q: name \"p:q\" is not an XML name"},
      {"a control in a new name", DENDREL_PARSE_NO_NS,
       [](DendrelNode *a) { dendrel_set_name(a, "b\x01"); }, "/r/*[1]: name \"b\\x01\" is not an XML name"},
      {"a new attribute", DENDREL_PARSE_NO_NS,
       [](DendrelNode *a) { dendrel_set_attribute(a, "1x", "v"); },
       "/r/a: attribute name \"1x\" is not an XML name"},
      {"a value names its attribute", DENDREL_PARSE_NO_NS,
       [](DendrelNode *a) { dendrel_set_attribute(a, "x", "\x01"); },
       "/r/a: the value of attribute \"x\" holds U+0001, which XML excludes"},
      {"two of one name", DENDREL_PARSE_NO_NS, twice, "/r/a: attribute \"x\" is written twice"},
      {"two of one name, namespaces", DENDREL_PARSE_DEFAULT, twice,
       "/r/a: attribute \"x\" is written twice"},
      {"a value set to null by hand", DENDREL_PARSE_NO_NS, null_value,
       "/r/a: an attribute record is null or incomplete"},
      {"a name set to null by hand", DENDREL_PARSE_NO_NS, null_name,
       "/r/a: an attribute record is null or incomplete"},
  };
  for (const Case &c : cases) {
    // In namespace mode the element is in one: its name is an NCName.
    Tree tree = read(c.flags == DENDREL_PARSE_NO_NS ? "<r>\n  <a x='1'>t</a>\n</r>"
                                                    : "<r xmlns='u'>\n  <a x='1'>t</a>\n</r>",
                     faithful(c.flags));
    c.edit(child(tree.get(), 0));
    GError *error = nullptr;
    EXPECT_EQ(write_faithful(tree.get(), &error), "") << c.what;
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(error->code, DENDREL_ERROR_UNWRITABLE) << c.what;
    EXPECT_STREQ(error->message, c.message) << c.what;
    g_clear_error(&error);
    // The checked writer refuses it alike.
    gsize length = 0;
    char *checked = dendrel_write_string(tree.get(), DENDREL_WRITE_DEFAULT, 2, &length, &error);
    EXPECT_EQ(checked, nullptr) << c.what;
    g_free(checked);
    ASSERT_TRUE(error) << c.what;
    EXPECT_EQ(error->code, DENDREL_ERROR_UNWRITABLE) << c.what;
    g_clear_error(&error);
  }
}

// A document read in namespace mode binds every prefix it holds: a prefixed
// name given by hand without a namespace would be an unbound prefix when read
// back, so both writers refuse it.
TEST(FaithfulWrite, APrefixNoNamespaceBindsIsRefusedByBothWriters) {
  struct Case {
    std::function<void(DendrelNode *)> edit;
    const char *message;
  };
  const Case cases[] = {
      {[](DendrelNode *a) {
         dendrel_set_namespace(a, nullptr);
         dendrel_set_name(a, "p:q");
       },
       "/r/p:q: name \"p:q\" has a prefix that no namespace binds"},
      {[](DendrelNode *a) { dendrel_set_attribute(a, "p:x", "v"); },
       "/r/a: attribute name \"p:x\" has a prefix that no namespace binds"},
  };
  for (const Case &c : cases) {
    for (DendrelWriteFlags flags : {DENDREL_WRITE_FAITHFUL, DendrelWriteFlags(0)}) {
      Tree tree = read("<r xmlns:p='urn:p'>\n  <a x='1'>t</a>\n</r>", faithful(DENDREL_PARSE_DEFAULT));
      c.edit(child(tree.get(), 0));
      GError *error = nullptr;
      gsize length = 0;
      char *text = dendrel_write_string(tree.get(), flags, -1, &length, &error);
      EXPECT_EQ(text, nullptr) << text;
      g_free(text);
      ASSERT_TRUE(error) << c.message;
      EXPECT_EQ(error->code, DENDREL_ERROR_UNWRITABLE);
      EXPECT_STREQ(error->message, c.message);
      g_clear_error(&error);
    }
  }
  // Given its namespace as well, the element is written and reads back in it.
  Tree tree = read("<r xmlns:p='urn:p'>\n  <a>t</a>\n</r>", faithful(DENDREL_PARSE_DEFAULT));
  DendrelNode *a = child(tree.get(), 0);
  dendrel_set_namespace(a, "urn:p");
  Tree back = read(write_faithful(tree.get(), nullptr).c_str(), DENDREL_PARSE_DEFAULT);
  ASSERT_TRUE(back.get());
  EXPECT_STREQ(child(back.get(), 0)->namespace_uri, "urn:p");
}

// Random edits of every kind on the suite's documents read back as the
// edited tree.
TEST(FaithfulCorpus, RandomEditsReadBackAsTheEditedTree) {
  if (corpus_dir().empty()) GTEST_SKIP() << kNoCorpus;
  const char *seed = g_getenv("DENDREL_FAITHFUL_SEED");
  std::mt19937 random(seed ? static_cast<unsigned>(std::atoi(seed)) : 20);
  std::size_t edited = 0;
  std::vector<std::string> files = files_below(corpus_dir(), ".xml");
  for (std::size_t f = 0; f < 2 * files.size(); f += corpus_step()) {
    gchar *data = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(files[f / 2].c_str(), &data, &length, nullptr)) continue;
    DendrelParseFlags flags = kModels[(f / 2 + f) % 4];
    Tree tree(dendrel_parse_data(data, static_cast<gssize>(length), faithful(flags), nullptr));
    g_free(data);
    if (!tree.get()) continue;
    GList *all = dendrel_get_all_tags(tree.get());
    std::vector<DendrelNode *> nodes;
    for (GList *link = all; link; link = link->next)
      nodes.push_back(static_cast<DendrelNode *>(link->data));
    g_list_free(all);
    DendrelNode *node = nodes[random() % nodes.size()];
    bool items = false;  // an edit of what the public fields do not hold
    switch (random() % 11) {
      case 0:
        if (node->attributes)
          dendrel_add_attribute(node, static_cast<DendrelAttribute *>(node->attributes->data)->name,
                                "v'\"<&>");
        break;
      case 1:
        dendrel_add_attribute(node, "added", "new value");
        break;
      case 2:
        if (node->attributes)
          dendrel_remove_attribute(node,
                                   static_cast<DendrelAttribute *>(node->attributes->data)->name);
        break;
      case 3:
        dendrel_set_text(node, "new & <text>");
        break;
      case 4:
        dendrel_set_name(node, "renamed");
        break;
      case 5:
        if (node->parent) dendrel_remove_node(node);
        break;
      case 6:
        dendrel_add_child(node, element("appended"));
        if (node->parent) dendrel_prepend_child(node->parent, node);
        break;
      case 7:
        dendrel_set_leading_text(node, random() % 2 ? "new <run> & more" : "\n  ");
        items = true;
        break;
      case 8:
        dendrel_set_tail(node, random() % 2 ? " tail & <x> " : "");
        items = true;
        break;
      case 9: {
        guint index = static_cast<guint>(random() % (g_list_length(node->children) + 1));
        if (random() % 2)
          dendrel_add_misc(node, index, DENDREL_MISC_COMMENT, nullptr, " added ");
        else
          dendrel_add_misc(node, index, DENDREL_MISC_PI, "added", "data");
        items = true;
        break;
      }
      case 10: {
        GList *listed = dendrel_get_misc(node);
        if (listed) dendrel_remove_misc(node, static_cast<guint>(random() % g_list_length(listed)));
        dendrel_free_misc_list(listed);
        items = true;
        break;
      }
    }
    GError *error = nullptr;
    std::string out = write_faithful(tree.get(), &error);
    if (error) {
      // Only a name the namespace rules refuse may stop it.
      EXPECT_EQ(error->code, DENDREL_ERROR_UNWRITABLE) << files[f / 2];
      g_clear_error(&error);
      continue;
    }
    ++edited;
    SCOPED_TRACE(files[f / 2]);
    expect_reads_back(out, tree.get(), flags);
    if (items) {
      Tree again = read(out, faithful(flags));
      if (again.get()) {
        EXPECT_EQ(dendrel_test::all_items(tree.get()), dendrel_test::all_items(again.get()));
      }
    }
  }
  EXPECT_GT(edited, 2000u / corpus_step());
}

// The checked writer, for a tree that keeps its source, puts text back
// where it stood: every accepted document, as read and after one random
// edit, reads back as the tree, and an element with text among its
// children has every run back in its place.
std::string write_checked(const DendrelNode *node, DendrelParseFlags flags, GError **error) {
  gsize length = 0;
  auto write_flags = (flags & DENDREL_PARSE_TEXT_RUNS) ? DENDREL_WRITE_TEXT_RUNS : DENDREL_WRITE_DEFAULT;
  char *text = dendrel_write_string(node, write_flags, 2, &length, error);
  std::string out = text ? std::string(text, length) : "";
  g_free(text);
  return out;
}

void expect_runs_in_place(const DendrelNode *read, const DendrelNode *again) {
  GList *before = dendrel_get_all_tags(const_cast<DendrelNode *>(read));
  GList *after = dendrel_get_all_tags(const_cast<DendrelNode *>(again));
  for (GList *a = before, *b = after; a && b; a = a->next, b = b->next) {
    auto *x = static_cast<const DendrelNode *>(a->data);
    auto *y = static_cast<const DendrelNode *>(b->data);
    if (!x->children || !x->text) continue;
    EXPECT_STREQ(dendrel_get_leading_text(x), dendrel_get_leading_text(y)) << x->name;
    for (const GList *c = x->children, *d = y->children; c && d; c = c->next, d = d->next)
      EXPECT_STREQ(dendrel_get_tail(static_cast<const DendrelNode *>(c->data)),
                   dendrel_get_tail(static_cast<const DendrelNode *>(d->data)))
          << x->name;
  }
  g_list_free(before);
  g_list_free(after);
}

TEST(CheckedCorpus, FaithfulTreesReadBackWithTheirTextInPlace) {
  if (corpus_dir().empty()) GTEST_SKIP() << kNoCorpus;
  std::mt19937 random(21);
  std::size_t written = 0, edited = 0;
  std::vector<std::string> files = files_below(corpus_dir(), ".xml");
  for (std::size_t f = 0; f < files.size(); f += corpus_step()) {
    gchar *data = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(files[f].c_str(), &data, &length, nullptr)) continue;
    SCOPED_TRACE(files[f]);
    for (DendrelParseFlags flags : kModels) {
      Tree tree(dendrel_parse_data(data, static_cast<gssize>(length), faithful(flags), nullptr));
      if (!tree.get()) continue;
      GError *error = nullptr;
      std::string out = write_checked(tree.get(), flags, &error);
      if (error) {
        // A plain-mode tree may hold what the namespace rules refuse.
        EXPECT_EQ(error->code, DENDREL_ERROR_UNWRITABLE);
        g_clear_error(&error);
        continue;
      }
      ++written;
      Tree again = read(out, faithful(flags));
      ASSERT_TRUE(again.get()) << out;
      EXPECT_EQ(difference(tree.get(), again.get()), "") << out;
      // An element with children from an entity's expansion is written
      // with its text anew, before its children (UTF-16 is not searched).
      if (!g_strstr_len(data, static_cast<gssize>(length), "<!ENTITY") &&
          !std::memchr(data, 0, length))
        expect_runs_in_place(tree.get(), again.get());
    }
    // One edit of a kind that changes what stands among the children.
    DendrelParseFlags flags = kModels[f % 4];
    Tree tree(dendrel_parse_data(data, static_cast<gssize>(length), faithful(flags), nullptr));
    g_free(data);
    if (!tree.get()) continue;
    GList *all = dendrel_get_all_tags(tree.get());
    auto *node = static_cast<DendrelNode *>(g_list_nth_data(all, random() % g_list_length(all)));
    g_list_free(all);
    switch (random() % 5) {
      case 0: dendrel_set_text(node, "new & <text>"); break;
      case 1: if (node->parent) dendrel_remove_node(node); break;
      case 2: dendrel_add_child(node, element("appended")); break;
      case 3: dendrel_add_attribute(node, "added", "v"); break;
      case 4: if (node->parent) dendrel_prepend_child(node->parent, node); break;
    }
    GError *error = nullptr;
    std::string out = write_checked(tree.get(), flags, &error);
    if (error) {
      EXPECT_EQ(error->code, DENDREL_ERROR_UNWRITABLE);
      g_clear_error(&error);
      continue;
    }
    ++edited;
    expect_reads_back(out, tree.get(), flags);
  }
  EXPECT_GT(written, 4000u / corpus_step());
  EXPECT_GT(edited, 1000u / corpus_step());
}

}  // namespace

namespace {

TEST(SetAttribute, InPlaceOrAppended) {
  Tree tree = read("<r a='1' b='2' c='3'/>", faithful(DENDREL_PARSE_NO_NS));
  dendrel_set_attribute(tree.get(), "b", "two");
  dendrel_set_attribute(tree.get(), "d", "4");
  DendrelAttribute *c = dendrel_get_attribute(tree.get(), "c");
  dendrel_set_attribute(tree.get(), "c", c->value);  // its own string
  std::vector<std::string> order;
  for (GList *link = tree.get()->attributes; link; link = link->next)
    order.push_back(static_cast<DendrelAttribute *>(link->data)->name);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_STREQ(dendrel_get_attribute_value(tree.get(), "c"), "3");
  EXPECT_EQ(write_faithful(tree.get()), "<r a='1' b='two' c='3' d=\"4\"/>");
  dendrel_set_attribute(nullptr, "a", "1");
  dendrel_set_attribute(tree.get(), nullptr, "1");
  dendrel_set_attribute(tree.get(), "a", nullptr);
  EXPECT_STREQ(dendrel_get_attribute_value(tree.get(), "a"), "1");
}

}  // namespace

namespace {

// A write of a large document looks at the root's children in three
// threads: what changed in any share, by the setters or by hand, and what
// is gone between them, is seen as in a small one.
TEST(FaithfulWrite, ALargeDocumentEditedInEveryShare) {
  const int n = 40000;
  auto document = [n](const std::function<std::string(int)> &item) {
    std::string text = "<r>\n";
    for (int i = 0; i < n; ++i) text += item(i);
    return text + "</r>\n";
  };
  auto plain = [](int i) { return "  <e n='" + std::to_string(i) + "'>t</e>\n"; };
  const std::string doc = document(plain);
  for (DendrelParseFlags flags : {DENDREL_PARSE_NO_NS, DENDREL_PARSE_DEFAULT}) {
    SCOPED_TRACE(flags);
    Tree tree = read(doc, faithful(flags));
    ASSERT_TRUE(tree.get());
    EXPECT_TRUE(write_faithful(tree.get()) == doc);
    std::vector<DendrelNode *> items;
    for (GList *link = tree.get()->children; link; link = link->next)
      items.push_back(static_cast<DendrelNode *>(link->data));
    dendrel_set_attribute(items[10], "n", "ten");
    // By hand, far in the second half: the same length, where glibc puts
    // the new string at the old one's place.
    DendrelAttribute *late = dendrel_get_attribute(items[39990], "n");
    g_free(late->value);
    late->value = g_strdup("39999");
    items[20000]->text[0] = 'T';  // written into in place, in the middle
    EXPECT_TRUE(write_faithful(tree.get()) == document([&](int i) {
      if (i == 10) return std::string("  <e n='ten'>t</e>\n");
      if (i == 20000) return std::string("  <e n='20000'>T</e>\n");
      if (i == 39990) return std::string("  <e n='39999'>t</e>\n");
      return plain(i);
    }));
    // Gone from either half, and one moved to the other.
    dendrel_remove_node(items[5]);
    dendrel_remove_node(items[30000]);
    dendrel_add_child(tree.get(), items[7]);
    // In namespace mode a moved element is written anew.
    std::string moved = flags == DENDREL_PARSE_NO_NS ? plain(7) : "  <e n=\"7\">t</e>\n";
    std::string out = write_faithful(tree.get());
    EXPECT_TRUE(out == document([&](int i) {
      if (i == 5 || i == 7 || i == 30000) return std::string();
      if (i == 10) return std::string("  <e n='ten'>t</e>\n");
      if (i == 20000) return std::string("  <e n='20000'>T</e>\n");
      if (i == 39990) return std::string("  <e n='39999'>t</e>\n");
      if (i == n - 1) return plain(i) + moved;
      return plain(i);
    })) << out.substr(out.size() - 100);
    expect_reads_back(out, tree.get(), flags);
  }
}

// From about 64 KiB up a faithful read runs expat in a second thread: the
// tree and every recorded place are those of the one-thread read.
TEST(FaithfulRead, TwoThreadsAsOne) {
  std::string doc =
      "<?xml version='1.0'?>\n<!DOCTYPE r [<!ENTITY e 'ee'><!ATTLIST i k CDATA 'dk'>]>\n"
      "<r xmlns:p='urn:p'>\n";
  for (int i = 0; doc.size() < (300u << 10); ++i)
    doc += "  <!-- " + std::to_string(i) + " --><p:i n=\"" + std::to_string(i) +
           "\" m='&e;'>text &amp; <![CDATA[more]]> &e;<b/></p:i>\n  <j/>tail\n";
  doc += "</r>\n";
  for (DendrelParseFlags flags : kModels) {
    Tree two = read(doc, faithful(flags));
    Tree one = read(doc, static_cast<DendrelParseFlags>(faithful(flags) | DENDREL_PARSE_ONE_THREAD));
    ASSERT_TRUE(two.get() && one.get());
    EXPECT_EQ(difference(one.get(), two.get()), "");
    EXPECT_TRUE(write_faithful(two.get()) == doc);
    DendrelNode *item = child(two.get(), 6);  // the fourth p:i
    dendrel_set_attribute(item, "n", "seven");
    std::string out = write_faithful(two.get());
    std::string expected = doc;
    expected.replace(expected.find("n=\"3\""), 5, "n=\"seven\"");
    EXPECT_TRUE(out == expected) << flags;
  }
}

}  // namespace

namespace {

TEST(FaithfulText, LeadingTextAndTailsAsTheDocumentMeansThem) {
  const std::string doc =
      "<!DOCTYPE p SYSTEM 'p.dtd' [<!ENTITY e 'E&#38;#38;e'>]>\r\n<p>Hello <!-- c --><![CDATA[<big>]]> &e;\r\n"
      "<b>big</b> wo&#114;ld &amp; <i/>&ext;</p>";
  for (DendrelParseFlags flags : kModels) {
    Tree tree = read(doc, faithful(flags));
    ASSERT_TRUE(tree.get());
    DendrelNode *p = tree.get();
    EXPECT_STREQ(dendrel_get_leading_text(p), "Hello <big> E&e\n");
    EXPECT_STREQ(dendrel_get_leading_text(child(p, 0)), "big");
    EXPECT_STREQ(dendrel_get_tail(child(p, 0)), " world & ");
    EXPECT_STREQ(dendrel_get_leading_text(child(p, 1)), "");
    EXPECT_STREQ(dendrel_get_tail(child(p, 1)), "");  // an entity never loaded
    EXPECT_STREQ(dendrel_get_tail(p), "");
    // Moved, a node has no tail where it stands now; made by hand, none.
    DendrelNode *b = child(p, 0);
    dendrel_unlink_node(b);
    EXPECT_STREQ(dendrel_get_tail(b), "");
    EXPECT_STREQ(dendrel_get_leading_text(b), "big");
    dendrel_free_tree(b);
    DendrelNode *made = element("m");
    EXPECT_EQ(dendrel_get_tail(made), nullptr);
    dendrel_free_tree(made);
  }
  Tree plain = read(doc, DENDREL_PARSE_DEFAULT);
  EXPECT_EQ(dendrel_get_leading_text(plain.get()), nullptr);
  EXPECT_EQ(dendrel_get_tail(nullptr), nullptr);
}

}  // namespace

namespace {

// Two trees that share one document (a subtree unlinked from the other)
// may be read and written in two threads at once.
TEST(FaithfulText, TreesOfOneDocumentInTwoThreads) {
  std::string doc = "<!DOCTYPE r [<!ENTITY e 'ee'>]><r>";
  for (int i = 0; i < 2000; ++i) doc += "<a k='&e;'>x &e; <b/>y</a>";
  doc += "<part>";
  for (int i = 0; i < 2000; ++i) doc += "<c>z &e; <d/>w</c>";
  doc += "</part></r>";
  Tree whole = read(doc, faithful(DENDREL_PARSE_TEXT_RUNS));
  ASSERT_TRUE(whole.get());
  DendrelNode *part = static_cast<DendrelNode *>(g_list_last(whole.get()->children)->data);
  dendrel_unlink_node(part);
  Tree own(part);
  auto work = [](gpointer data) -> gpointer {
    auto *top = static_cast<DendrelNode *>(data);
    std::size_t runs = 0;
    for (GList *link = top->children; link; link = link->next) {
      auto *node = static_cast<DendrelNode *>(link->data);
      runs += std::strlen(dendrel_get_leading_text(node)) + std::strlen(dendrel_get_tail(node));
      dendrel_set_attribute(node, "n", "1");
    }
    g_free(dendrel_write_string(top, DENDREL_WRITE_FAITHFUL, 2, nullptr, nullptr));
    return GSIZE_TO_POINTER(runs);
  };
  GThread *other = g_thread_new("faithful", work, own.get());
  gsize here = GPOINTER_TO_SIZE(work(whole.get()));
  gsize there = GPOINTER_TO_SIZE(g_thread_join(other));
  EXPECT_EQ(here, 2000u * std::strlen("x ee "));
  EXPECT_EQ(there, 2000u * std::strlen("z ee "));
}

}  // namespace
