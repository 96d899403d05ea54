// The counts of what a tree drops (dendrel_parse_data_counted and
// dendrel_load_file_counted), in every reading mode, and that counting
// changes nothing in the tree.
#include <gtest/gtest.h>

#include <cstring>

#include "dendrel.h"
#include "support/tree_compare.h"

namespace {

using dendrel_test::difference;
using dendrel_test::parse;
using dendrel_test::Tree;

// Each document is read under four flag values and its counts compared field by field. The calls
// after the loop cover a malformed document, a null losses argument and a null path.
TEST(Losses, CountsWhatTheTreeDrops) {
  struct Case {
    const char *document;
    // Text is counted per element, not per run: "tail" and "more" both follow a child of a, yet
    // give 1. In the next row only "y" counts, as whitespace after a child is ignored. Entities
    // count per reference, so two uses of e give 2.
    DendrelLosses expected;
  } cases[] = {
      {"<a><b x='1'>t</b></a>", {0, 0, 0, 0, 0}},
      {"<?xml version='1.0'?><a><![CDATA[x]]></a>", {0, 0, 0, 0, 0}},
      {"<!--1--><!DOCTYPE a [<!--2--><?p?>]><a><!--3--><?q x?></a><!--4-->", {4, 2, 1, 0, 0}},
      {"<a><b/>tail<c/>more</a>", {0, 0, 0, 1, 0}},
      {"<a>head<b>x<i/>y</b> <c/>\n</a>", {0, 0, 0, 1, 0}},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM 'e.xml'>]><a>&e;&e;</a>", {0, 0, 1, 0, 2}},
      {"<!DOCTYPE a SYSTEM 'a.dtd'><a>&undeclared;</a>", {0, 0, 1, 0, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.document);
    // The values 0 to 3 are all combinations of the two lowest flag bits, and the expected counts
    // are the same for each.
    for (int flags : {0, 1, 2, 3}) {
      auto reading = static_cast<DendrelParseFlags>(flags);
      DendrelLosses losses;
      // Filled with ones so that a count the call fails to write shows up as a mismatch instead of
      // passing as zero.
      std::memset(&losses, 0xff, sizeof losses);
      Tree counted(dendrel_parse_data_counted(c.document, -1, reading, &losses, nullptr));
      ASSERT_TRUE(counted);
      EXPECT_EQ(losses.comments, c.expected.comments);
      EXPECT_EQ(losses.processing_instructions, c.expected.processing_instructions);
      EXPECT_EQ(losses.doctypes, c.expected.doctypes);
      EXPECT_EQ(losses.misplaced_text, c.expected.misplaced_text);
      EXPECT_EQ(losses.unexpanded_entities, c.expected.unexpanded_entities);
      // Counting changes nothing in the tree.
      Tree plain(parse(c.document, reading));
      EXPECT_EQ(difference(counted.get(), plain.get()), "");
    }
  }
  DendrelLosses losses;
  GError *error = nullptr;
  EXPECT_EQ(dendrel_parse_data_counted("<a><!--x--><b></a>", -1, DENDREL_PARSE_DEFAULT, &losses,
                                       &error),
            nullptr);
  EXPECT_TRUE(g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_MALFORMED));
  // Also resets the pointer to null, which GLib requires before the same variable is passed to
  // another call.
  g_clear_error(&error);
  Tree tree(dendrel_parse_data_counted("<a/>", -1, DENDREL_PARSE_DEFAULT, nullptr, nullptr));
  EXPECT_TRUE(tree);
  EXPECT_EQ(dendrel_load_file_counted(nullptr, DENDREL_PARSE_DEFAULT, &losses, &error), nullptr);
  EXPECT_TRUE(g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT));
  g_clear_error(&error);
}

}  // namespace
