// The parts of a faithful document that the public fields do not hold:
// comments and processing instructions where they stand, the DOCTYPE and
// the declaration, and runs of character data set one at a time. Each edit
// is held against the exact bytes the faithful writer gives and against a
// read of them: the output reads back as the edited tree, items included.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dendrel.h"
#include "support/corpus.h"
#include "support/misc_items.h"
#include "support/owners.h"
#include "support/temp_dir.h"
#include "support/tree_compare.h"

namespace {

using dendrel_test::all_items;
using dendrel_test::difference;
using dendrel_test::shown_items;

// Both text models, each with and without namespaces. Tests that loop over this table hold one
// expected output against all four, so the bytes written there must not depend on the model.
constexpr DendrelParseFlags kModels[] = {
    DENDREL_PARSE_DEFAULT, DENDREL_PARSE_NO_NS, DENDREL_PARSE_TEXT_RUNS,
    static_cast<DendrelParseFlags>(DENDREL_PARSE_NO_NS | DENDREL_PARSE_TEXT_RUNS)};

// Or-ing two plain enumerators gives an integer in C++, hence the cast back to the flag type.
DendrelParseFlags faithful(DendrelParseFlags flags) {
  return static_cast<DendrelParseFlags>(flags | DENDREL_PARSE_FAITHFUL);
}

// The size is passed along, so the parser does not look for a terminator. The error is dropped: a
// failed parse shows only as a null get(), which callers must assert before they use the tree.
Tree read(const std::string &text, DendrelParseFlags flags) {
  return Tree(dendrel_parse_data(text.data(), static_cast<gssize>(text.size()), flags, nullptr));
}

// A failed write comes back as the empty string, so the tests of unwritable content compare with
// "" and look at the error for the reason. The writer's buffer is copied by its reported length
// and then freed here.
std::string write_faithful(const DendrelNode *node, GError **error = nullptr) {
  gsize length = 0;
  char *text = dendrel_write_string(node, DENDREL_WRITE_FAITHFUL, 2, &length, error);
  std::string out = text ? std::string(text, length) : "";
  g_free(text);
  return out;
}

// Counts element children only: in kDocument the index 2 is p, although comments and an
// instruction stand between the elements. g_list_nth_data gives null past the end, so an index
// that is too high yields null.
DendrelNode *child(DendrelNode *node, guint index) {
  return static_cast<DendrelNode *>(g_list_nth_data(node->children, index));
}

// The output reads back as the edited tree: its fields, its items.
void expect_reads_back(const std::string &written, DendrelNode *edited, DendrelParseFlags flags) {
  // The output must be read under the same flags as the edited tree, since the text field differs
  // from model to model. A failing ASSERT leaves only this helper; the calling test goes on with
  // its next step.
  Tree again = read(written, faithful(flags));
  ASSERT_TRUE(again.get()) << written;
  EXPECT_EQ(difference(edited, again.get()), "") << written;
  EXPECT_EQ(all_items(edited), all_items(again.get())) << written;
}

// Holds the cases that a rewrite would easily lose: single quotes in the declaration, a comment
// and an instruction inside the DTD, a CR LF within a comment, an entity reference in mixed
// content, and items before and after the root.
const char kDocument[] =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<!DOCTYPE r [<!-- in the DTD --><!ENTITY e 'ee'><?in dtd?>]>\n"
    "<!-- top -->\n"
    "<r>\n"
    "  <!-- first -->\n"
    "  <a/>\n"
    "  <?pi some data?>\n"
    "  <b>x</b>\n"
    "  <p>Hello <!--c--> &e;<?q?> world<i/>tail<!--end--></p>\n"
    "  <!-- last\r\n    line -->\n"
    "</r>\n"
    "<?after?>\n";

TEST(FaithfulMisc, ListedInTheirPlaces) {
  for (DendrelParseFlags flags : kModels) {
    SCOPED_TRACE(flags);
    Tree tree = read(kDocument, faithful(flags));
    ASSERT_TRUE(tree.get());
    DendrelNode *r = tree.get();
    // The number after the kind counts the element children that stand before the item. "first"
    // precedes a and gets 0, the instruction follows a and gets 1, and "last" follows a, b and p
    // and gets 3. The CR LF inside "last" is listed as a single LF, as XML normalises line ends.
    EXPECT_EQ(shown_items(dendrel_get_misc(r)),
              "comment 0 [ first ]\npi 1 pi [some data]\ncomment 3 [ last\n    line ]\n");
    // Neither text nor the reference &e; counts as a child: c and q both stand before i and share
    // place 0, and "end" follows i at place 1. The list keeps document order within one place.
    EXPECT_EQ(shown_items(dendrel_get_misc(child(r, 2))), "comment 0 [c]\npi 0 q []\ncomment 1 [end]\n");
    EXPECT_EQ(shown_items(dendrel_get_misc(child(r, 0))), "");
    // Around the root there are two places, 0 before it and 1 after it. The comment and the
    // instruction inside the DTD are not listed; they appear only in the DOCTYPE string.
    EXPECT_EQ(shown_items(dendrel_get_document_misc(r)), "comment 0 [ top ]\npi 1 after []\n");
    EXPECT_EQ(dendrel_get_document_misc(child(r, 0)), nullptr);
    char *doctype = dendrel_get_doctype(r);
    char *declaration = dendrel_get_declaration(r);
    EXPECT_STREQ(doctype, "<!DOCTYPE r [<!-- in the DTD --><!ENTITY e 'ee'><?in dtd?>]>");
    EXPECT_STREQ(declaration, "<?xml version='1.0' encoding='UTF-8'?>");
    g_free(doctype);
    g_free(declaration);
    // With no edit the output equals the input byte for byte, so the CR LF that the listing showed
    // as LF is still there.
    EXPECT_EQ(write_faithful(r), kDocument);
  }
  // Read without the flag, made by hand, or null: nothing.
  Tree plain = read(kDocument, DENDREL_PARSE_DEFAULT);
  EXPECT_EQ(dendrel_get_misc(plain.get()), nullptr);
  EXPECT_EQ(dendrel_get_document_misc(plain.get()), nullptr);
  EXPECT_EQ(dendrel_get_doctype(plain.get()), nullptr);
  EXPECT_EQ(dendrel_get_declaration(nullptr), nullptr);
  // A faithful read of a document that has neither a DOCTYPE nor a declaration gives null for
  // both, while its items are still listed.
  Tree bare = read("<r><!--c--></r>", faithful(DENDREL_PARSE_DEFAULT));
  EXPECT_EQ(dendrel_get_doctype(bare.get()), nullptr);
  EXPECT_EQ(dendrel_get_declaration(bare.get()), nullptr);
  EXPECT_EQ(shown_items(dendrel_get_misc(bare.get())), "comment 0 [c]\n");
}

// A converted document names its own encoding in the declaration given.
TEST(FaithfulMisc, TheDeclarationOfAConvertedDocument) {
  // The byte e9 is é in ISO-8859-15. The listing gives it in UTF-8 as c3 a9, and the faithful
  // writer puts the single byte back.
  const std::string doc = "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\n<r><!--caf\xe9--></r>";
  Tree tree = read(doc, faithful(DENDREL_PARSE_DEFAULT));
  ASSERT_TRUE(tree.get());
  char *declaration = dendrel_get_declaration(tree.get());
  EXPECT_STREQ(declaration, "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>");
  g_free(declaration);
  EXPECT_EQ(shown_items(dendrel_get_misc(tree.get())), "comment 0 [caf\xc3\xa9]\n");
  // Added at place 0, where a comment already stands, the new one goes behind it. Its text is
  // given in UTF-8, and each c3 a9 is written as the one byte e9 to match the declaration.
  ASSERT_TRUE(dendrel_add_misc(tree.get(), 0, DENDREL_MISC_COMMENT, nullptr, "\xc3\xa9t\xc3\xa9"));
  EXPECT_EQ(write_faithful(tree.get()),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\n<r><!--caf\xe9--><!--\xe9t\xe9--></r>");
}

// expat reads what follows a UTF-8 byte-order mark in the ISO-8859-1 that
// the declaration names: an edit writes its new bytes in that encoding too.
TEST(FaithfulEncoding, AUtf8MarkWithAnIso88591Declaration) {
  // The byte ff cannot occur in UTF-8, so the name d\xff parses only if the declaration decides
  // the encoding in spite of the mark.
  const std::string doc =
      "\xef\xbb\xbf<?xml version='1.0' encoding='ISO-8859-1'?><d\xff a='\xe9'><!--\xe9--></d\xff>";
  for (DendrelParseFlags flags : kModels) {
    Tree plain = read(doc, flags);
    Tree tree = read(doc, faithful(flags));
    ASSERT_TRUE(tree.get());
    // The faithful flag must not change the public fields: the same flags with and without it give
    // equal trees.
    EXPECT_EQ(difference(plain.get(), tree.get()), "");
    EXPECT_EQ(write_faithful(tree.get()), doc);
    EXPECT_EQ(shown_items(dendrel_get_misc(tree.get())), "comment 0 [\xc3\xa9]\n");
    // U+00FF and U+00E0 go in as two UTF-8 bytes each and come out as ff and e0. The new attribute
    // gets double quotes while the one read keeps its single quotes, and the leading text lands
    // before the comment.
    dendrel_add_attribute(tree.get(), "n", "\xc3\xbf");
    dendrel_set_leading_text(tree.get(), "\xc3\xa0");
    std::string out = write_faithful(tree.get());
    EXPECT_EQ(out, "\xef\xbb\xbf<?xml version='1.0' encoding='ISO-8859-1'?><d\xff a='\xe9' n=\"\xff\">"
                   "\xe0<!--\xe9--></d\xff>");
    expect_reads_back(out, tree.get(), flags);
  }
}

// One edit applied to the root of a freshly read tree, with the exact output wanted under each of
// the four flag sets.
struct Edit {
  const char *name;
  std::function<void(DendrelNode *)> apply;
  const char *expected;
};

TEST(FaithfulMisc, EditsWriteOnlyTheirBytes) {
  const std::string doc =
      "<!-- top -->\n<r>\n  <!-- first -->\n  <a/>\n  <?pi data?>\n  <b>x</b>\n</r>\n";
  const Edit edits[] = {
      {"remove on a line of its own",
       [](DendrelNode *r) { EXPECT_TRUE(dendrel_remove_misc(r, 1)); },
       "<!-- top -->\n<r>\n  <!-- first -->\n  <a/>\n  <b>x</b>\n</r>\n"},
      {"add at each place",
       [](DendrelNode *r) {
         // The second argument is a place, the number of children before the item: 1 lies between
         // a and b, 2 after b. Within a place a new item goes last, so "zero" follows "first",
         // "one" follows the instruction, and "two, later" follows the other item at 2. Each gets
         // an indented line, like its neighbours.
         EXPECT_TRUE(dendrel_add_misc(r, 0, DENDREL_MISC_COMMENT, nullptr, "zero"));
         EXPECT_TRUE(dendrel_add_misc(r, 2, DENDREL_MISC_PI, "t", "two"));
         EXPECT_TRUE(dendrel_add_misc(r, 1, DENDREL_MISC_COMMENT, nullptr, "one"));
         EXPECT_TRUE(dendrel_add_misc(r, 2, DENDREL_MISC_COMMENT, nullptr, "two, later"));
       },
       "<!-- top -->\n<r>\n  <!-- first -->\n  <!--zero-->\n  <a/>\n  <?pi data?>\n  <!--one-->\n"
       "  <b>x</b>\n  <?t two?>\n  <!--two, later-->\n</r>\n"},
      {"add in an element without children",
       [](DendrelNode *r) {
         // The element a is empty, so it opens and the instruction gets a line of its own, one
         // level deeper. In b the text "x" makes white space significant, and the comment is set
         // directly behind it.
         EXPECT_TRUE(dendrel_add_misc(child(r, 0), 0, DENDREL_MISC_PI, "t", ""));
         EXPECT_TRUE(dendrel_add_misc(child(r, 1), 0, DENDREL_MISC_COMMENT, nullptr, "c"));
       },
       "<!-- top -->\n<r>\n  <!-- first -->\n  <a>\n    <?t?>\n  </a>\n  <?pi data?>\n"
       "  <b>x<!--c--></b>\n</r>\n"},
      {"remove one added, then one read",
       [](DendrelNode *r) {
         // Removal takes an index into the listing, not a place. After this addition the list is
         // "first", "pi", "gone", so index 2 is the new comment. Once 2 and 0 are removed only the
         // instruction is left, at index 0, and index 1 is refused.
         EXPECT_TRUE(dendrel_add_misc(r, 1, DENDREL_MISC_COMMENT, nullptr, "gone"));
         EXPECT_TRUE(dendrel_remove_misc(r, 2));  // after the instruction read there
         EXPECT_TRUE(dendrel_remove_misc(r, 0));
         EXPECT_FALSE(dendrel_remove_misc(r, 1));
       },
       "<!-- top -->\n<r>\n  <a/>\n  <?pi data?>\n  <b>x</b>\n</r>\n"},
      {"around the root",
       [](DendrelNode *r) {
         // Removing "top" empties place 0, and the new instruction takes over its line. Place 2 is
         // refused, since only before and after the root exist.
         EXPECT_TRUE(dendrel_remove_document_misc(r, 0));
         EXPECT_TRUE(dendrel_add_document_misc(r, 0, DENDREL_MISC_PI, "xml-stylesheet",
                                               "href=\"s.css\""));
         EXPECT_TRUE(dendrel_add_document_misc(r, 1, DENDREL_MISC_COMMENT, nullptr, " end "));
         EXPECT_FALSE(dendrel_add_document_misc(r, 2, DENDREL_MISC_COMMENT, nullptr, "x"));
       },
       "<?xml-stylesheet href=\"s.css\"?>\n<r>\n  <!-- first -->\n  <a/>\n  <?pi data?>\n"
       "  <b>x</b>\n</r>\n<!-- end -->\n"},
      {"a child removed before an item",
       [](DendrelNode *r) {
         // With a gone, the instruction that stood at place 1 now stands at 0 beside "first". An
         // addition at 0 therefore comes after both and before b, which is now the first child.
         dendrel_remove_node(child(r, 0));
         EXPECT_TRUE(dendrel_add_misc(r, 0, DENDREL_MISC_COMMENT, nullptr, "new"));
       },
       "<!-- top -->\n<r>\n  <!-- first -->\n  <?pi data?>\n  <!--new-->\n  <b>x</b>\n</r>\n"},
  };
  for (const Edit &edit : edits) {
    for (DendrelParseFlags flags : kModels) {
      SCOPED_TRACE(std::string(edit.name) + ", flags " + std::to_string(flags));
      // Every pairing of edit and flags reads the document again, because the edit changes the
      // tree it is given.
      Tree tree = read(doc, faithful(flags));
      ASSERT_TRUE(tree.get());
      edit.apply(tree.get());
      std::string out = write_faithful(tree.get());
      EXPECT_EQ(out, edit.expected);
      expect_reads_back(out, tree.get(), flags);
    }
  }
}

// The default text model cuts text at a comment: removing one from the
// middle of a text joins the pieces, and text says so.
TEST(FaithfulMisc, RemovingFromTheMiddleOfText) {
  // Removing c leaves the spaces from both of its sides, hence two spaces in "Hello  world".
  // Removing d, which has a line to itself, takes that line along, so a single line break remains
  // between "and" and "more".
  const std::string doc = "<p>Hello <!--c--> world<b/>and\n  <!--d-->\n  more</p>";
  const struct {
    // The default model also cuts at line breaks and drops white space at the edges of a piece.
    // The runs model already joins text across a comment, so there only the removal of d changes
    // the text.
    DendrelParseFlags flags;
    const char *before, *after;
  } cases[] = {
      {DENDREL_PARSE_DEFAULT, "Hello\nworld\nand\nmore", "Hello  world\nand\nmore"},
      {DENDREL_PARSE_TEXT_RUNS, "Hello  world\nand\n  \n  more", "Hello  world\nand\n  more"},
  };
  for (const auto &c : cases) {
    Tree tree = read(doc, faithful(c.flags));
    ASSERT_TRUE(tree.get());
    EXPECT_STREQ(tree->text, c.before);
    // Index 0 is right both times: once c is removed, d moves up from 1 to 0.
    EXPECT_TRUE(dendrel_remove_misc(tree.get(), 0));
    EXPECT_TRUE(dendrel_remove_misc(tree.get(), 0));
    EXPECT_STREQ(tree->text, c.after);
    std::string out = write_faithful(tree.get());
    EXPECT_EQ(out, "<p>Hello  world<b/>and\n  more</p>");
    expect_reads_back(out, tree.get(), c.flags);
  }
}

TEST(FaithfulMisc, UnwritableItemsWriteNothing) {
  // The message is a fragment looked for anywhere in the error text; the first two cases give it
  // in full, path included.
  const struct {
    DendrelMiscKind kind;
    const char *target, *text, *message;
  } cases[] = {
      {DENDREL_MISC_COMMENT, nullptr, "a--b", "/r/a: comment \"a--b\" holds \"--\""},
      {DENDREL_MISC_COMMENT, nullptr, "a-", "/r/a: comment \"a-\" ends in \"-\""},
      {DENDREL_MISC_COMMENT, nullptr, "a\rb", "carriage return"},
      {DENDREL_MISC_COMMENT, nullptr, "a\x01", "XML excludes"},
      {DENDREL_MISC_COMMENT, nullptr, "\xef\xbf\xbe", "XML excludes"},
      {DENDREL_MISC_COMMENT, nullptr, "\xc3", "not valid UTF-8"},
      {DENDREL_MISC_PI, "t", "a?>b", "holds \"?>\""},
      {DENDREL_MISC_PI, "t", " lead", "begins with white space"},
      {DENDREL_MISC_PI, "1t", "", "no XML name"},
      {DENDREL_MISC_PI, "", "", "no XML name"},
      {DENDREL_MISC_PI, "a b", "", "no XML name"},
      {DENDREL_MISC_PI, "XmL", "", "reserved target"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Tree tree = read("<r><a/></r>", faithful(DENDREL_PARSE_DEFAULT));
    // Adding succeeds even for content that XML cannot hold. The check comes when the tree is
    // written, so the error surfaces there and not at the edit.
    ASSERT_TRUE(dendrel_add_misc(child(tree.get(), 0), 0, c.kind, c.target, c.text));
    GError *error = nullptr;
    // Starts at 1 so that the check for 0 below proves that the writer resets the length when it
    // fails.
    gsize length = 1;
    char *out = dendrel_write_string(tree.get(), DENDREL_WRITE_FAITHFUL, 2, &length, &error);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, DENDREL_ERROR_UNWRITABLE);
    EXPECT_NE(std::strstr(error->message, c.message), nullptr) << error->message;
    // The error names the element that holds the item, here a inside r, whichever rule the item
    // broke.
    EXPECT_EQ(std::strncmp(error->message, "/r/a: ", 6), 0) << error->message;
    g_error_free(error);
  }
  // A colon in a target: in plain mode a name, in namespace mode none.
  for (DendrelParseFlags flags : {DENDREL_PARSE_NO_NS, DENDREL_PARSE_DEFAULT}) {
    Tree tree = read("<r/>", faithful(flags));
    ASSERT_TRUE(dendrel_add_misc(tree.get(), 0, DENDREL_MISC_PI, "a:b", "c"));
    GError *error = nullptr;
    std::string out = write_faithful(tree.get(), &error);
    // The loop gives each mode one outcome: without namespaces the empty root opens to take the
    // instruction on its own line, and with them the write returns nothing and sets the error.
    EXPECT_EQ(out, flags == DENDREL_PARSE_NO_NS ? "<r>\n  <?a:b c?>\n</r>" : "");
    EXPECT_EQ(error != nullptr, flags == DENDREL_PARSE_DEFAULT);
    g_clear_error(&error);
  }
  // No reference can stand in a comment: what the encoding cannot hold
  // fails, at the top too.
  Tree latin = read("<?xml version='1.0' encoding='ISO-8859-1'?><r/>", faithful(DENDREL_PARSE_DEFAULT));
  // The euro sign has no byte in ISO-8859-1. The message names the code point, so a caller can
  // find the character that stopped the write.
  ASSERT_TRUE(dendrel_add_document_misc(latin.get(), 1, DENDREL_MISC_COMMENT, nullptr, "\xe2\x82\xac"));
  GError *error = nullptr;
  EXPECT_EQ(write_faithful(latin.get(), &error), "");
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::strstr(error->message, "U+20AC"), nullptr) << error->message;
  g_error_free(error);
}

TEST(FaithfulMisc, NodesThatStandInNoDocument) {
  DendrelNode *made = dendrel_create_node();
  dendrel_set_name(made, "m");
  EXPECT_FALSE(dendrel_add_misc(made, 0, DENDREL_MISC_COMMENT, nullptr, "c"));
  EXPECT_FALSE(dendrel_remove_misc(made, 0));
  EXPECT_EQ(dendrel_get_misc(made), nullptr);
  // Setting a run on a node made by hand does nothing, and the getter answers null rather than an
  // empty string.
  dendrel_set_leading_text(made, "x");
  EXPECT_EQ(dendrel_get_leading_text(made), nullptr);
  dendrel_free_tree(made);
  EXPECT_FALSE(dendrel_add_misc(nullptr, 0, DENDREL_MISC_COMMENT, nullptr, "c"));
  Tree tree = read("<r><a/></r>", faithful(DENDREL_PARSE_DEFAULT));
  DendrelNode *r = tree.get();
  // The root has one child, so places 0 and 1 exist and 2 does not. A comment must come with a
  // null target and an instruction with a target that is not null.
  EXPECT_FALSE(dendrel_add_misc(r, 2, DENDREL_MISC_COMMENT, nullptr, "c"));   // past the children
  EXPECT_FALSE(dendrel_add_misc(r, 0, DENDREL_MISC_COMMENT, "t", "c"));       // a target
  EXPECT_FALSE(dendrel_add_misc(r, 0, DENDREL_MISC_PI, nullptr, "c"));        // none
  EXPECT_FALSE(dendrel_add_document_misc(child(r, 0), 0, DENDREL_MISC_COMMENT, nullptr, "c"));
  // A copy stands in no document: its items stay behind.
  ASSERT_TRUE(dendrel_add_misc(r, 1, DENDREL_MISC_COMMENT, nullptr, "c"));
  Tree copy(dendrel_copy_tree(r));
  EXPECT_EQ(dendrel_get_misc(copy.get()), nullptr);
  // The output holds only the one accepted comment, so the refused additions above left no trace
  // in the tree.
  EXPECT_EQ(write_faithful(r), "<r><a/><!--c--></r>");
}

// lxml finds the items of this machine's configuration files where the
// listing puts them, before and after edits of the items and the runs
// (the edited output judged).
TEST(FaithfulMisc, AgreesWithLxmlOnThisMachinesFiles) {
  // The import is tried in a separate process, and any exit status but 0 skips the test instead of
  // failing it.
  if (!g_file_test("/usr/bin/python3", G_FILE_TEST_IS_EXECUTABLE) ||
      system("/usr/bin/python3 -c 'import lxml' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no python3-lxml to judge the items";
  const std::string judge = DENDREL_SOURCE_DIR "/tests/lxml_misc.py";
  // Returns what the judge script prints, or "(refused)" when it exits with an error. In the loop
  // below, a source file refused this way is passed over, but refused output of the writer fails
  // the comparison.
  auto lxml = [&](const std::string &file) {
    std::string command = "/usr/bin/python3 '" + judge + "' '" + file + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    return pclose(pipe) == 0 ? text : "(refused)";
  };
  std::vector<std::string> files = {DENDREL_SOURCE_DIR "/tests/data/library.xml"};
  for (const char *dir : {"/usr/share/dbus-1", "/usr/share/fontconfig/conf.avail", "/etc/fonts",
                          "/usr/share/mime/packages"}) {
    // The counter goes up only for names that pass the suffix test, because && stops before it
    // otherwise. So each directory gives at most eight matching files, however many others it
    // holds.
    std::size_t taken = 0;
    for (const std::string &file : files_below(dir, ""))
      if ((g_str_has_suffix(file.c_str(), ".conf") || g_str_has_suffix(file.c_str(), ".xml")) &&
          taken++ < 8)
        files.push_back(file);
  }
  TempDir dir("misc");
  std::size_t judged = 0;
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    Tree tree(dendrel_load_file_full(file.c_str(), faithful(DENDREL_PARSE_DEFAULT), nullptr));
    if (!tree.get()) continue;
    std::string source = lxml(file);
    if (source == "(refused)") continue;
    EXPECT_EQ(all_items(tree.get()), source);
    // Every comment of the root's content goes, one is added after the
    // first child and at the top, and the first child's tail is set.
    DendrelNode *root = tree.get();
    // The list is a snapshot that the caller frees, so it can still be read while items are
    // removed from the tree. Going from the last index down keeps the lower ones valid: removing 2
    // of 0, 1, 2 leaves 0 and 1 where they were.
    GList *listed = dendrel_get_misc(root);
    guint n = g_list_length(listed);
    for (guint i = n; i-- > 0;) {
      if (static_cast<DendrelMisc *>(g_list_nth_data(listed, i))->kind == DENDREL_MISC_COMMENT) {
        EXPECT_TRUE(dendrel_remove_misc(root, i));
      }
    }
    dendrel_free_misc_list(listed);
    // Place 1 exists only if the root has a child, and so does the first child's tail.
    if (root->children) {
      dendrel_add_misc(root, 1, DENDREL_MISC_COMMENT, nullptr, " added ");
      dendrel_set_tail(child(root, 0), "\n\n  ");
    }
    dendrel_add_document_misc(root, 1, DENDREL_MISC_PI, "added", "at the end");
    std::string out = dir.path("edited.xml");
    GError *error = nullptr;
    ASSERT_TRUE(dendrel_write_file(root, out.c_str(), DENDREL_WRITE_FAITHFUL, 2, &error))
        << (error ? error->message : "");
    // The listing of the edited tree in memory is compared with what lxml finds in the file just
    // written, so edits and writer are judged together.
    EXPECT_EQ(all_items(root), lxml(out));
    ++judged;
  }
  std::printf("[ lxml ] %zu files' items agree\n", judged);
  // Without this the test could pass on a machine where nearly every file was missing or skipped.
  EXPECT_GT(judged, 5u);
}

// Two trees of one document, edited and written in two threads at once:
// the edits share the document's store.
TEST(FaithfulMisc, TreesOfOneDocumentEditedInTwoThreads) {
  std::string doc = "<r><one>";
  for (int i = 0; i < 500; ++i) doc += "<a>x<!--c--><b/>y</a>";
  doc += "</one><two>";
  for (int i = 0; i < 500; ++i) doc += "<a>x<!--c--><b/>y</a>";
  doc += "</two></r>";
  // Plain mode: a subtree unlinked in namespace mode is written anew.
  Tree whole = read(doc, faithful(DENDREL_PARSE_NO_NS));
  ASSERT_TRUE(whole.get());
  DendrelNode *two = child(whole.get(), 1);
  // After this the two halves are separate trees, each with its own owner, though both come from
  // one parse. The pointer is fetched first, as index 1 no longer exists once the node is
  // unlinked.
  dendrel_unlink_node(two);
  Tree own(two);
  // Captures nothing, so it converts to the plain function pointer that g_thread_new takes, and
  // the main thread can call the same code directly.
  auto work = [](gpointer data) -> gpointer {
    auto *top = static_cast<DendrelNode *>(data);
    for (GList *link = top->children; link; link = link->next) {
      auto *a = static_cast<DendrelNode *>(link->data);
      // Takes <a>x<!--c--><b/>y</a> to <a>x<b/>z<?p?></a>. The instruction is added behind y at
      // place 1, and the tail set afterwards replaces y but stays in front of the item.
      dendrel_remove_misc(a, 0);
      dendrel_add_misc(a, 1, DENDREL_MISC_PI, "p", "");
      dendrel_set_tail(child(a, 0), "z");
    }
    char *out = dendrel_write_string(top, DENDREL_WRITE_FAITHFUL, 2, nullptr, nullptr);
    // A failed write turns into an empty string and shows up as a mismatch in the main thread,
    // where the results are compared.
    std::string text = out ? out : "";
    g_free(out);
    return g_strdup(text.c_str());
  };
  GThread *other = g_thread_new("faithful", work, own.get());
  // The main thread edits the first half while the other thread works on the second. The join then
  // hands over that thread's string, so both results are freed here.
  char *here = static_cast<char *>(work(child(whole.get(), 0)));
  char *there = static_cast<char *>(g_thread_join(other));
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += "<a>x<b/>z<?p?></a>";
  EXPECT_TRUE(std::string(here) == "<one>" + expected + "</one>") << here;
  EXPECT_TRUE(std::string(there) == "<two>" + expected + "</two>") << there;
  EXPECT_STREQ(child(child(whole.get(), 0), 0)->text, "x\nz");
  g_free(here);
  g_free(there);
}

// ---- Runs of character data.

struct RunEdit {
  // Like Edit, but each case brings its own document.
  const char *name;
  const char *doc;
  std::function<void(DendrelNode *)> apply;
  const char *expected;
};

TEST(FaithfulRuns, ASetRunIsWrittenAloneAndTextFollows) {
  // A leading text runs up to the first child, a tail from one child to the next or to the end
  // tag. Comments and instructions do not end a run: setting the tail " one <!--c--> two <?pi?>
  // three" to "new" writes "new" at its start, empties the other pieces and keeps both items.
  const RunEdit edits[] = {
      {"a tail re-indented", "<r>\n  <a/>\n  <b/>\n</r>",
       [](DendrelNode *r) { dendrel_set_tail(child(r, 0), "\n\n    "); },
       "<r>\n  <a/>\n\n    <b/>\n</r>"},
      {"the leading text of mixed content", "<p>Hello <b>big</b> world</p>",
       [](DendrelNode *p) { dendrel_set_leading_text(p, "Goodbye "); },
       "<p>Goodbye <b>big</b> world</p>"},
      {"a tail in mixed content", "<p>Hello <b>big</b> world<i/></p>",
       [](DendrelNode *p) { dendrel_set_tail(child(p, 0), " there, "); },
       "<p>Hello <b>big</b> there, <i/></p>"},
      {"an empty element opens", "<r><a/></r>",
       [](DendrelNode *r) { dendrel_set_leading_text(child(r, 0), "x"); }, "<r><a>x</a></r>"},
      {"a run emptied", "<p>one <b/> two</p>",
       [](DendrelNode *p) { dendrel_set_tail(child(p, 0), nullptr); }, "<p>one <b/></p>"},
      {"items stay after the new text", "<p><b/> one <!--c--> two <?pi?> three</p>",
       [](DendrelNode *p) { dendrel_set_tail(child(p, 0), "new"); }, "<p><b/>new<!--c--><?pi?></p>"},
      {"references as written stay in other runs", "<p>&lt;x&gt;<b/>y</p>",
       [](DendrelNode *p) { dendrel_set_tail(child(p, 0), "z"); }, "<p>&lt;x&gt;<b/>z</p>"},
      {"set twice, and back", "<p>a<b/>b</p>",
       [](DendrelNode *p) {
         // The getter's result goes straight back into the setter, which must cope with being
         // handed its own current value. Setting the leading text to the "a" it already has must
         // change nothing either.
         dendrel_set_tail(child(p, 0), "c");
         dendrel_set_tail(child(p, 0), dendrel_get_tail(child(p, 0)));
         dendrel_set_leading_text(p, "a");
       },
       "<p>a<b/>c</p>"},
      {"text set after a run: the whole text wins", "<p>a<b/>b</p>",
       [](DendrelNode *p) {
         // Setting the text replaces all runs of the element: the "c" just set is dropped and
         // "whole" stands before b.
         dendrel_set_tail(child(p, 0), "c");
         dendrel_set_text(p, "whole");
       },
       "<p>whole<b/></p>"},
      // The text set stays set: the writer writes it whole.
      {"a run set after text: the runs win", "<p>a<b/>b</p>",
       [](DendrelNode *p) {
         // The run makes the text be built again from the runs, "a" and "c", so "whole" is gone.
         // As the text still counts as set, it is written in one piece before b, with the line
         // break that joins the runs.
         dendrel_set_text(p, "whole");
         dendrel_set_tail(child(p, 0), "c");
       },
       "<p>a\nc<b/></p>"},
      // The tail is the parent's character data: it stays.
      {"a tail set, then its node removed", "<r>\n  <a/>\n  <b/>\n</r>",
       [](DendrelNode *r) {
         // Removing a takes along the white space that led up to it, but "X" stays and now stands
         // before b.
         dendrel_set_tail(child(r, 0), "X");
         dendrel_remove_node(child(r, 0));
       },
       "<r>X<b/>\n</r>"},
      {"beside new children and items", "<r>\n  <a/>\n</r>",
       [](DendrelNode *r) {
         // The new node belongs to r once added and is freed with it. The tail replaces the line
         // break after a, and the comment at place 1 goes behind that tail and before n, the
         // second child.
         DendrelNode *made = dendrel_create_node();
         dendrel_set_name(made, "n");
         dendrel_add_child(r, made);
         dendrel_set_tail(child(r, 0), " t ");
         dendrel_add_misc(r, 1, DENDREL_MISC_COMMENT, nullptr, "c");
       },
       "<r>\n  <a/> t <!--c--><n></n></r>"},
  };
  for (const RunEdit &edit : edits) {
    for (DendrelParseFlags flags : kModels) {
      SCOPED_TRACE(std::string(edit.name) + ", flags " + std::to_string(flags));
      Tree tree = read(edit.doc, faithful(flags));
      ASSERT_TRUE(tree.get());
      edit.apply(tree.get());
      std::string out = write_faithful(tree.get());
      EXPECT_EQ(out, edit.expected);
      expect_reads_back(out, tree.get(), flags);
    }
  }
}

// What the text model needs: CDATA or references, as the checked writer
// chooses, and the getters give what was set.
TEST(FaithfulRuns, WrittenForTheTextModel) {
  // In the default model a reference cuts the text: "y &amp; z" reads as three pieces, y, & and z.
  // The new run has to come back as one piece, so it is written as CDATA. The runs model joins
  // across references and can use them.
  const std::string doc = "<p>x<b/>y &amp; z</p>";
  const struct {
    DendrelParseFlags flags;
    const char *expected, *text;
  } cases[] = {
      {DENDREL_PARSE_DEFAULT, "<p><![CDATA[a & <b>]]><b/>y &amp; z</p>", "a & <b>\ny\n&\nz"},
      {DENDREL_PARSE_TEXT_RUNS, "<p>a &amp; &lt;b><b/>y &amp; z</p>", "a & <b>\ny & z"},
  };
  for (const auto &c : cases) {
    Tree tree = read(doc, faithful(c.flags));
    ASSERT_TRUE(tree.get());
    dendrel_set_leading_text(tree.get(), "a & <b>");
    EXPECT_STREQ(dendrel_get_leading_text(tree.get()), "a & <b>");
    EXPECT_STREQ(tree->text, c.text);
    std::string out = write_faithful(tree.get());
    EXPECT_EQ(out, c.expected);
    expect_reads_back(out, tree.get(), c.flags);
  }
  // Unwritable in the default model: kept, and the write says so.
  Tree tree = read(doc, faithful(DENDREL_PARSE_DEFAULT));
  // CDATA cannot hold "]]>", and references would cut the text in this model. The setter still
  // accepts the value and the getter returns it; only the write fails.
  dendrel_set_tail(child(tree.get(), 0), "a ]]> b");
  EXPECT_STREQ(dendrel_get_tail(child(tree.get(), 0)), "a ]]> b");
  GError *error = nullptr;
  EXPECT_EQ(write_faithful(tree.get(), &error), "");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, DENDREL_ERROR_UNWRITABLE);
  g_error_free(error);
}

// The text that a run gives is read with the document's entities, in
// UTF-8 whatever the document's encoding: here a reference.
TEST(FaithfulRuns, EntitiesAndAnEncodingOfItsOwn) {
  const std::string doc =
      "<?xml version='1.0' encoding='US-ASCII'?><!DOCTYPE p [<!ENTITY e 'ee'>]><p>&e;<b/>x</p>";
  Tree tree = read(doc, faithful(DENDREL_PARSE_TEXT_RUNS));
  ASSERT_TRUE(tree.get());
  // The value is plain text, not markup: its "&e;" is written as "&amp;e;" and is not expanded.
  // US-ASCII has no é, so that becomes a character reference. The leading run was not set and
  // keeps its "&e;" as written, though it reads as "ee".
  dendrel_set_tail(child(tree.get(), 0), "\xc3\xa9 &e;");
  EXPECT_STREQ(tree->text, "ee\n\xc3\xa9 &e;");
  std::string out = write_faithful(tree.get());
  EXPECT_EQ(out, "<?xml version='1.0' encoding='US-ASCII'?><!DOCTYPE p [<!ENTITY e 'ee'>]>"
                 "<p>&e;<b/>&#xe9; &amp;e;</p>");
  expect_reads_back(out, tree.get(), DENDREL_PARSE_TEXT_RUNS);
}

TEST(FaithfulRuns, NothingWhereNoRunStands) {
  const std::string doc = "<!DOCTYPE r [<!ENTITY e '<i>in</i>'>]><r><a/>t<b>&e;</b></r>";
  Tree tree = read(doc, faithful(DENDREL_PARSE_DEFAULT));
  ASSERT_TRUE(tree.get());
  DendrelNode *r = tree.get();
  // Children from an entity's expansion: the reference would go with the run.
  DendrelNode *b = child(r, 1);
  dendrel_set_leading_text(b, "x");
  EXPECT_STREQ(dendrel_get_leading_text(b), "in");
  // Moved: no tail where it stands now.
  DendrelNode *a = child(r, 0);
  // An unlinked node belongs to the caller and is freed separately below. Its tail does not go
  // with it, so the getter gives an empty string both before and after the attempt to set one.
  dendrel_unlink_node(a);
  dendrel_set_tail(a, "x");
  EXPECT_STREQ(dendrel_get_tail(a), "");
  dendrel_free_tree(a);
  dendrel_set_tail(r, "x");  // the root has none
  EXPECT_STREQ(dendrel_get_tail(r), "");
  // The "t" that followed a remains as the root's own text, and the reference in b is written as
  // it was read, so none of the sets above reached the output.
  EXPECT_EQ(write_faithful(r), "<!DOCTYPE r [<!ENTITY e '<i>in</i>'>]><r>t<b>&e;</b></r>");
}

}  // namespace
