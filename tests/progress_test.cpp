// The loads that report their progress: the tree, losses and errors of
// the counted loads, with reports that only go forward, never past the
// total, and end at it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dendrel.h"
#include "support/owners.h"
#include "support/temp_dir.h"
#include "support/tree_compare.h"

namespace {

using dendrel_test::difference;

// Filled through on_progress() alone, which gets its address as user_data, so it must outlive the
// load. Use a fresh one for each load: a second load's small first count after the first load's
// last one would look like a report going back.
struct Reports {
  std::vector<guint64> done;
  guint64 total = 0;
  // Once set it stays set, so totals of 10, 12, 10 are still caught though the last equals the
  // first.
  bool total_changed = false;
};

// Only records, asserting nothing; check_reports() judges the whole sequence once the load has
// returned.
void on_progress(guint64 done, guint64 total, gpointer user_data) {
  auto *reports = static_cast<Reports *>(user_data);
  // An empty done marks the first report, whose total has nothing to be held against but the
  // initial 0. That is why done grows only after this test.
  if (!reports->done.empty() && total != reports->total) reports->total_changed = true;
  reports->total = total;
  reports->done.push_back(done);
}

// What the reports must be for a document of size bytes read whole.
std::string check_reports(const Reports &reports, guint64 size, bool read) {
  if (reports.total_changed) return "the total changed";
  // A refused load need not reach the end, so only the constant total is asked of it; size goes
  // unused.
  if (!read) return "";
  // The empty test comes first because back() needs an element.
  if (reports.done.empty() || reports.done.back() != size || reports.total != size)
    return "no last report of the whole";
  // Equal neighbours pass. With the last report known to be size, this also keeps the earlier ones
  // within it: for 100 bytes, 40, 120, 100 fails at the step from 120 to 100.
  for (std::size_t i = 1; i < reports.done.size(); ++i)
    if (reports.done[i] < reports.done[i - 1]) return "a report went back";
  return "";
}

// Enough elements for many reports, with comments and text after children
// for the losses to count.
std::string catalogue(int records) {
  // Each record adds three elements, so 20000 records and the root make 60001.
  std::string document = "<?xml version='1.0'?>\n<catalog xmlns:x='urn:x'>\n";
  for (int i = 0; i < records; ++i)
    document += "  <book id='" + std::to_string(i) + "'><title>T" + std::to_string(i) +
                "</title><!-- c --><x:note/>tail</book>\n";
  return document + "</catalog>\n";
}

TEST(Progress, LoadsGiveTheCountedTreeAndReportAsTheyGo) {
  TempDir dir("progress");
  const std::string document = catalogue(20000);
  std::string file = dir.write("catalog.xml", document);
  const DendrelParseFlags readings[] = {
      DENDREL_PARSE_DEFAULT,
      DENDREL_PARSE_TEXT_RUNS | DENDREL_PARSE_FAITHFUL,
      DENDREL_PARSE_NO_NS | DENDREL_PARSE_POSITIONS | DENDREL_PARSE_ONE_THREAD,
      DENDREL_PARSE_FAITHFUL | DENDREL_PARSE_ONE_THREAD,
  };
  for (DendrelParseFlags flags : readings) {
    DendrelLosses want_losses, got_losses;
    Tree want(dendrel_load_file_counted(file.c_str(), flags, &want_losses, nullptr));
    // Everything below compares with this tree, so a failed load ends the test here.
    ASSERT_TRUE(want) << flags;
    Reports from_file;
    Tree got(dendrel_load_file_progress(file.c_str(), flags, &got_losses, on_progress, &from_file,
                                        nullptr));
    EXPECT_EQ(difference(got.get(), want.get()), "") << flags;
    EXPECT_EQ(std::memcmp(&got_losses, &want_losses, sizeof got_losses), 0) << flags;
    EXPECT_EQ(check_reports(from_file, document.size(), true), "") << flags;
    // 20000 elements and more: several reports on the way.
    EXPECT_GE(from_file.done.size(), 5u) << flags;
    // A faithful tree keeps its source alike.
    EXPECT_EQ(dendrel_test::written(got.get(), DENDREL_WRITE_FAITHFUL),
              dendrel_test::written(want.get(), DENDREL_WRITE_FAITHFUL))
        << flags;

    Reports from_data;
    Tree parsed(dendrel_parse_data_progress(document.data(), static_cast<gssize>(document.size()),
                                            flags, &got_losses, on_progress, &from_data, nullptr));
    EXPECT_EQ(difference(parsed.get(), want.get()), "") << flags;
    EXPECT_EQ(check_reports(from_data, document.size(), true), "") << flags;
  }
}

TEST(Progress, RefusalsAndArgumentsAreThoseOfTheCountedLoads) {
  TempDir dir("progress");
  std::string broken = catalogue(10000);
  // Drops "log>" and the line end with it, leaving "</cata": the fault lies at the very end, after
  // all the records.
  broken.resize(broken.size() - 5);
  std::string file = dir.write("broken.xml", broken);
  const std::string missing = dir.path("missing.xml");
  for (const std::string &path : {file, missing}) {
    GError *want = nullptr, *got = nullptr;
    EXPECT_EQ(dendrel_load_file_counted(path.c_str(), DENDREL_PARSE_DEFAULT, nullptr, &want),
              nullptr);
    Reports reports;
    EXPECT_EQ(dendrel_load_file_progress(path.c_str(), DENDREL_PARSE_DEFAULT, nullptr, on_progress,
                                         &reports, &got),
              nullptr);
    // Stops before got is dereferenced below.
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->domain, want->domain);
    EXPECT_EQ(got->code, want->code);
    EXPECT_STREQ(got->message, want->message);
    // Reports may come before the fault, never the last one.
    EXPECT_EQ(check_reports(reports, broken.size(), false), "");
    // Strictly less, since a count equal to the size would announce a complete read. Passes too if
    // no report came.
    for (guint64 done : reports.done) EXPECT_LT(done, broken.size());
    g_error_free(want);
    g_error_free(got);
  }
  GError *error = nullptr;
  // The null user_data would be dereferenced by on_progress(), so the argument must be refused
  // before any report.
  EXPECT_EQ(dendrel_load_file_progress(nullptr, DENDREL_PARSE_DEFAULT, nullptr, on_progress,
                                       nullptr, &error),
            nullptr);
  EXPECT_TRUE(g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT));
  // Also resets the pointer to null, as GLib requires before error is handed to another call.
  g_clear_error(&error);
  // Null data with a length of 3 claims bytes that are not there.
  EXPECT_EQ(dendrel_parse_data_progress(nullptr, 3, DENDREL_PARSE_DEFAULT, nullptr, on_progress,
                                        nullptr, &error),
            nullptr);
  EXPECT_TRUE(g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT));
  g_clear_error(&error);
  // Without a function the loads are the counted ones.
  Tree tree(dendrel_parse_data_progress("<a/>", -1, DENDREL_PARSE_DEFAULT, nullptr, nullptr,
                                        nullptr, nullptr));
  EXPECT_NE(tree, nullptr);
}

}  // namespace
