// Saving a tree to a file: the bytes of dendrel_get_xml(), replaced whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dendrel.h"
#include "support/file_contents.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// A fresh directory per test, removed with what the test left in it.
class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(directory_.path().empty()); }

  std::string path(const std::string &name) const { return directory_.path(name); }

  static bool exists(const std::string &file) {
    return g_file_test(file.c_str(), G_FILE_TEST_EXISTS);
  }

  static std::string contents(const std::string &file) { return file_contents(file); }

  static void put(const std::string &file, const std::string &bytes) {
    ASSERT_TRUE(g_file_set_contents(file.c_str(), bytes.data(), bytes.size(), nullptr));
  }

  static std::string xml_of(DendrelNode *node) {
    char *text = dendrel_get_xml(node);
    std::string copy(text);
    g_free(text);
    return copy;
  }

  TempDir directory_{"save"};
};

DendrelNode *named(const char *name, DendrelNode *parent = nullptr) {
  DendrelNode *node = dendrel_create_node();
  dendrel_set_name(node, name);
  if (parent) dendrel_add_child(parent, node);
  return node;
}

// A document with escaping, namespaces, an attribute and text on lines.
DendrelNode *sample_document() {
  DendrelNode *root = named("doc");
  dendrel_set_namespace(root, "urn:x");
  dendrel_add_attribute(root, "v", "1 & \"2\"");
  DendrelNode *item = named("item", root);
  dendrel_set_text(item, "a < b\nc\xc3\xa9");
  dendrel_set_namespace(named("sub", item), "urn:y");
  return root;
}

TEST_F(SaveTest, FileHoldsExactlyTheWrittenText) {
  struct Case {
    const char *what;
    DendrelNode *top;
    const char *expected;  // null: as dendrel_get_xml gives it
  };
  const Case cases[] = {
      {"lone element: one line, no line feed", named("a"), "<a></a>"},
      {"element with a child: one final line feed", sample_document(), nullptr},
  };
  for (const Case &c : cases) {
    LogCapture logs;
    std::string expected = c.expected ? c.expected : xml_of(c.top);
    dendrel_save_file(c.top, path("out.xml").c_str());
    EXPECT_EQ(contents(path("out.xml")), expected) << c.what;
    EXPECT_EQ(xml_of(c.top), expected) << c.what << ": the tree changed";
    EXPECT_TRUE(logs.records().empty()) << c.what;
    dendrel_free_tree(c.top);
  }
}

TEST_F(SaveTest, SavingOverAFileReplacesItsWholeContent) {
  put(path("out.xml"), std::string(100000, 'x'));
  DendrelNode *top = sample_document();
  dendrel_save_file(top, path("out.xml").c_str());
  EXPECT_EQ(contents(path("out.xml")), xml_of(top));
  dendrel_free_tree(top);
}

TEST_F(SaveTest, NodeWithAParentOrNullArgumentsDoNothing) {
  DendrelNode *top = sample_document();
  auto *child = static_cast<DendrelNode *>(top->children->data);
  put(path("kept.xml"), "old");
  LogCapture logs;
  dendrel_save_file(child, path("out.xml").c_str());
  dendrel_save_file(child, path("kept.xml").c_str());
  dendrel_save_file(nullptr, path("out.xml").c_str());
  dendrel_save_file(top, nullptr);
  EXPECT_FALSE(exists(path("out.xml")));
  EXPECT_EQ(contents(path("kept.xml")), "old");
  EXPECT_TRUE(logs.records().empty());
  dendrel_free_tree(top);
}

TEST_F(SaveTest, FileThatCannotBeOpenedGivesOneWarningWithThePath) {
  const std::string missing = path("no-such-directory/out.xml");
  const std::string cases[] = {missing, directory_.path()};
  for (const std::string &target : cases) {
    DendrelNode *top = named("a");
    LogCapture logs;
    dendrel_save_file(top, target.c_str());
    const LogRecord warning = {G_LOG_LEVEL_WARNING,
                               "ERROR: Cannot open '" + target + "' for writing\n"};
    EXPECT_EQ(logs.records(), std::vector<LogRecord>{warning});
    dendrel_free_tree(top);
  }
  EXPECT_FALSE(exists(missing));
}

// fopen() of a FIFO that no process reads waits for a reader for ever; the
// save gives up at once instead and logs it as a file it cannot open. With
// a reader the FIFO takes the text, as it did.
TEST_F(SaveTest, FifoWithoutAReaderIsNotWaitedOn) {
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  DendrelNode *top = named("a");
  alarm(20);  // a save that waits is ended by the alarm, failing the run
  {
    LogCapture logs;
    dendrel_save_file(top, fifo.c_str());
    const LogRecord warning = {G_LOG_LEVEL_WARNING,
                               "ERROR: Cannot open '" + fifo + "' for writing\n"};
    EXPECT_EQ(logs.records(), std::vector<LogRecord>{warning});
  }
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    LogCapture logs;
    dendrel_save_file(top, fifo.c_str());
    EXPECT_TRUE(logs.records().empty());
  }
  alarm(0);
  char bytes[64] = {};
  ssize_t got = read(reader, bytes, sizeof bytes);
  close(reader);
  EXPECT_EQ(std::string(bytes, got > 0 ? static_cast<std::size_t>(got) : 0), xml_of(top));
  dendrel_free_tree(top);
}

// A full device takes the open but refuses the bytes, either when they are
// written (a text larger than the stream's buffer) or when fclose flushes.
TEST_F(SaveTest, FailedWriteOrCloseGivesOneWarning) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  DendrelNode *small = named("a");
  DendrelNode *large = named("a");
  dendrel_set_text(large, std::string(1 << 20, 't').c_str());
  for (DendrelNode *top : {small, large}) {
    LogCapture logs;
    dendrel_save_file(top, "/dev/full");
    const LogRecord warning = {G_LOG_LEVEL_WARNING, "ERROR: Cannot write '/dev/full'\n"};
    EXPECT_EQ(logs.records(), std::vector<LogRecord>{warning});
    dendrel_free_tree(top);
  }
}

}  // namespace
