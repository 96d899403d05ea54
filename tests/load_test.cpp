// Loading documents from files: the tree, the debug log of each failure,
// and no descriptor left behind.
#include <fcntl.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "../fuzz/same_tree.h"
#include "dendrel.h"
#include "support/descriptors.h"
#include "support/log_capture.h"
#include "support/owners.h"
#include "support/temp_dir.h"

// The one failure of the table that no file can provoke on its own: fstat()
// failing on the descriptor after the open succeeded. This definition takes
// the place of the C library's for the whole program, library included, and
// fails for the descriptor of one chosen path only; it is exported so that
// the library binds to it.
namespace {
std::string failing_stat_path;

bool names_failing_path(int fd) {
  char link[64];
  char target[4096];
  g_snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) return false;
  target[length] = '\0';
  return failing_stat_path == target;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int fstat(int fd, struct stat *info) noexcept {
  if (!failing_stat_path.empty() && names_failing_path(fd)) {
    errno = EIO;
    return -1;
  }
  return fstatat(fd, "", info, AT_EMPTY_PATH);
}

namespace {

using Loader = DendrelNode *(*)(const char *);

// True when both trees hold the same names, URIs, texts, attributes, depths
// and shape.
bool same_tree(const DendrelNode *a, const DendrelNode *b) {
  return dendrel_fuzz::same_tree_by(a, b, [](const DendrelNode *x, const DendrelNode *y) {
    return dendrel_fuzz::same_content(x, y) && x->depth == y->depth;
  });
}

class Load : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  void TearDown() override { failing_stat_path.clear(); }

  std::string path_of(const char *name) { return scratch_.path(name); }
  std::string write_file(const char *name, const std::string &content) {
    return scratch_.write(name, content);
  }

  TempDir scratch_{"load"};
  const std::string dir_ = scratch_.path();
};

LogRecord debug(const char *format, const std::string &path) {
  gchar *message = g_strdup_printf(format, "dendrel_readfile", path.c_str());
  LogRecord record{G_LOG_LEVEL_DEBUG, message};
  g_free(message);
  return record;
}

constexpr char kOpenFailed[] = "%s: Error opening file '%s'\n";
constexpr char kStatFailed[] = "%s: Error failed to stat '%s'\n";
constexpr char kNotAFile[] = "%s: Error is not a file '%s'\n";

// Loads in both modes, expecting null each time, exactly the messages given
// for each load and as many open descriptors afterwards as before.
void expect_null_with_log(const char *path, const std::vector<LogRecord> &expected) {
  for (Loader load : {dendrel_load_file, dendrel_load_file_no_ns}) {
    int descriptors = open_descriptors();
    LogCapture log;
    Tree tree(load(path));
    EXPECT_EQ(tree, nullptr);
    EXPECT_EQ(log.records(), expected);
    EXPECT_EQ(open_descriptors(), descriptors);
  }
}

TEST_F(Load, MissingFileLogsThatItCannotBeOpened) {
  std::string path = path_of("missing.xml");
  expect_null_with_log(path.c_str(), {debug(kOpenFailed, path)});
}

TEST_F(Load, DirectoryIsNotAFile) {
  expect_null_with_log(dir_.c_str(), {debug(kNotAFile, dir_)});
}

TEST_F(Load, FailedStatIsLoggedAfterTheOpen) {
  std::string path = write_file("present.xml", "<a/>");
  failing_stat_path = path;
  expect_null_with_log(path.c_str(), {debug(kStatFailed, path)});
}

TEST_F(Load, FifoIsRejectedWithoutWaitingForAWriter) {
  std::string path = path_of("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  for (Loader load : {dendrel_load_file, dendrel_load_file_no_ns}) {
    int descriptors = open_descriptors();
    LogCapture log;
    auto pending = std::async(std::launch::async, load, path.c_str());
    if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Let the blocked open return, so that the test ends with a failure.
      int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      ADD_FAILURE() << "the load waited for a writer on the FIFO";
      Tree late(pending.get());
      close(writer);
      return;
    }
    Tree tree(pending.get());
    EXPECT_EQ(tree, nullptr);
    EXPECT_EQ(log.records(), std::vector<LogRecord>{debug(kNotAFile, path)});
    EXPECT_EQ(open_descriptors(), descriptors);
  }
}

// Files that are read whole yet hold no element: null, and nothing logged.
TEST_F(Load, FilesWithoutAnElementGiveNullSilently) {
  const struct {
    const char *name;
    std::string content;
  } cases[] = {
      {"empty.xml", ""},
      {"blank.xml", " \n\t\n"},
      {"leading-zero.xml", std::string("\0<a/>", 5)},
      // A zero byte comes second, so nothing of it is seen.
      {"utf16.xml", std::string("\xFF\xFE<\0a\0/\0>\0", 10)},
      {"utf16be.xml", std::string("\xFE\xFF\0<\0a\0/\0>", 10)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = write_file(c.name, c.content);
    expect_null_with_log(path.c_str(), {});
  }
}

TEST_F(Load, NullPathGivesNullSilently) { expect_null_with_log(nullptr, {}); }

TEST_F(Load, GivesTheTreeOfTheStringParserOfTheSameMode) {
  const std::string xml =
      "<?xml version='1.0'?>\n<p:r xmlns:p='urn:a' xmlns='urn:d' k='v'>\n"
      "  <c p:x='1'>  one\n  two  </c>\n  <p:d/>tail &amp; end<![CDATA[<raw>]]>\n</p:r>\n";
  std::string path = write_file("doc.xml", xml);
  const struct {
    Loader load;
    Loader parse;
  } modes[] = {{dendrel_load_file, dendrel_parse_string},
               {dendrel_load_file_no_ns, dendrel_parse_string_no_ns}};
  for (const auto &mode : modes) {
    int descriptors = open_descriptors();
    LogCapture log;
    Tree loaded(mode.load(path.c_str()));
    Tree parsed(mode.parse(xml.c_str()));
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(same_tree(loaded.get(), parsed.get()));
    EXPECT_TRUE(log.records().empty());
    EXPECT_EQ(open_descriptors(), descriptors);
  }
  Tree namespaced(dendrel_load_file(path.c_str()));
  EXPECT_STREQ(namespaced->name, "r");
  EXPECT_STREQ(namespaced->namespace_uri, "urn:a");
  Tree plain(dendrel_load_file_no_ns(path.c_str()));
  EXPECT_STREQ(plain->name, "p:r");
  EXPECT_EQ(plain->namespace_uri, nullptr);
}

TEST_F(Load, ReadsOnlyUpToTheFirstZeroByte) {
  std::string path = write_file("zero.xml", std::string("<a><b/>\0<c/></a>", 16));
  for (Loader load : {dendrel_load_file, dendrel_load_file_no_ns}) {
    Tree tree(load(path.c_str()));
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(g_list_length(tree->children), 1u);
    EXPECT_STREQ(static_cast<DendrelNode *>(tree->children->data)->name, "b");
  }
}

TEST_F(Load, RejectedDocumentGivesItsPartialTreeSilently) {
  std::string path = write_file("broken.xml", "<a><b>t</a>");
  for (Loader load : {dendrel_load_file, dendrel_load_file_no_ns}) {
    int descriptors = open_descriptors();
    LogCapture log;
    Tree tree(load(path.c_str()));
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(g_list_length(tree->children), 1u);
    EXPECT_STREQ(static_cast<DendrelNode *>(tree->children->data)->text, "t");
    EXPECT_TRUE(log.records().empty());
    EXPECT_EQ(open_descriptors(), descriptors);
  }
}

TEST_F(Load, LargeFileGivesTheWholeTree) {
  std::string xml = "<r>";
  for (int i = 0; i < 200000; ++i) xml += "<c i='" + std::to_string(i) + "'>line</c>\n";
  xml += "</r>";
  std::string path = write_file("large.xml", xml);
  Tree loaded(dendrel_load_file(path.c_str()));
  Tree parsed(dendrel_parse_string(xml.c_str()));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(g_list_length(loaded->children), 200000u);
  EXPECT_TRUE(same_tree(loaded.get(), parsed.get()));
}

}  // namespace

namespace {

// A file past INT_MAX bytes, read in pieces straight into the parser. It
// needs some 2.5 GiB of disk and 3 GiB of memory, so it runs only on request:
//   load_test --gtest_also_run_disabled_tests --gtest_filter='*Huge*'
TEST_F(Load, DISABLED_HugeFileOfMoreThanTwoGibibytes) {
  const std::string text(std::size_t{512} << 10, 'x');  // a '<' in every MiB
  const std::size_t count = (std::size_t{9} << 30) / 4 / text.size() + 1;
  std::string path = path_of("huge.xml");
  FILE *file = fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs("<r>", file);
  for (std::size_t i = 0; i < count; ++i) fprintf(file, "<c>%s</c>", text.c_str());
  fputs("</r>", file);
  ASSERT_EQ(fclose(file), 0);
  int descriptors = open_descriptors();
  Tree tree(dendrel_load_file_no_ns(path.c_str()));
  EXPECT_EQ(open_descriptors(), descriptors);
  ASSERT_NE(tree, nullptr);
  std::size_t seen = 0;
  for (GList *link = tree->children; link; link = link->next, ++seen)
    ASSERT_TRUE(static_cast<DendrelNode *>(link->data)->text == text) << "child " << seen;
  EXPECT_EQ(seen, count);
}

}  // namespace
