// Every document of the XML conformance suite, well-formed or not, is read
// in both modes, checked for a sound tree, written out and saved.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dendrel.h"
#include "support/corpus.h"
#include "support/file_contents.h"
#include "support/owners.h"
#include "support/temp_dir.h"

namespace {

using Loader = DendrelNode *(*)(const char *);
using Parser = DendrelNode *(*)(const char *);

bool is_blank(char c) { return g_ascii_isspace(c); }

// Each line of a text is one trimmed, non-empty piece.
bool text_is_trimmed_lines(const char *text) {
  gchar **lines = g_strsplit(text, "\n", -1);
  bool sound = true;
  for (gchar **line = lines; *line && sound; ++line) {
    std::size_t length = std::strlen(*line);
    sound = length > 0 && !is_blank((*line)[0]) && !is_blank((*line)[length - 1]);
  }
  g_strfreev(lines);
  return sound;
}

// Every node's links and fields as a parse leaves them; returns the first
// fault found, or an empty string.
std::string tree_fault(const DendrelNode *root) {
  if (root->parent || root->depth != 0) return "root has a parent or a depth";
  std::vector<const DendrelNode *> pending{root};
  while (!pending.empty()) {
    const DendrelNode *node = pending.back();
    pending.pop_back();
    if (!node->name) return "node without a name";
    if (node->text && !text_is_trimmed_lines(node->text))
      return std::string("text not trimmed: ") + node->text;
    for (GList *link = node->attributes; link; link = link->next) {
      auto *attribute = static_cast<const DendrelAttribute *>(link->data);
      if (!attribute->name || !attribute->value) return "attribute with a null string";
    }
    for (GList *link = node->children; link; link = link->next) {
      auto *child = static_cast<const DendrelNode *>(link->data);
      if (child->parent != node || child->depth != node->depth + 1) return "bad child link";
      pending.push_back(child);
    }
  }
  return "";
}

const DendrelNode *last_in_pre_order(const DendrelNode *node) {
  while (node->children) node = static_cast<const DendrelNode *>(g_list_last(node->children)->data);
  return node;
}

TEST(Corpus, EveryDocumentReadsWritesAndSavesInBothModes) {
  const std::string corpus = corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << kNoCorpus;
  std::vector<std::string> documents = files_below(corpus, ".xml");
  ASSERT_FALSE(documents.empty()) << "no .xml file under " << corpus;

  TempDir dir("corpus");
  const std::string saved = dir.path("saved.xml");
  const struct {
    Loader load;
    Parser parse;
  } modes[] = {{dendrel_load_file, dendrel_parse_string},
               {dendrel_load_file_no_ns, dendrel_parse_string_no_ns}};
  int trees = 0;
  for (const std::string &path : documents) {
    SCOPED_TRACE(path);
    std::string contents;
    ASSERT_TRUE(read_file(path, &contents));
    for (const auto &mode : modes) {
      Tree tree(mode.load(path.c_str()));
      if (!tree) continue;
      ++trees;
      ASSERT_EQ(tree_fault(tree.get()), "");

      gchar *xml = dendrel_get_xml(tree.get());
      ASSERT_NE(xml, nullptr);
      // The string parser sees what the loader saw: both stop at a zero.
      Tree reparsed(mode.parse(contents.c_str()));
      gchar *again = dendrel_get_xml(reparsed.get());
      EXPECT_STREQ(xml, again);
      g_free(again);

      gchar *inner = dendrel_get_xml(const_cast<DendrelNode *>(last_in_pre_order(tree.get())));
      EXPECT_NE(inner, nullptr);
      g_free(inner);

      dendrel_save_file(tree.get(), saved.c_str());
      EXPECT_EQ(file_contents(saved), xml);
      g_free(xml);
    }
  }
  EXPECT_GT(trees, 0);
}

}  // namespace
