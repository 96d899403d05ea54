// No load or save leaves a descriptor open, whichever way it ends: success,
// a missing file, a directory, a FIFO (which must not make a load wait for a
// writer), a device, an empty file, a symbolic link loop, a path through a
// regular file, an unwritable place, a full device. The open descriptors of
// the process are counted in /proc/self/fd before and after each case.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "dendrel.h"
#include "support/descriptors.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

class Descriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    good_ = write("good.xml", "<r a=\"1\"><c>t</c></r>");
    broken_ = write("broken.xml", "<r><c>t</r>");
    empty_ = write("empty.xml", "");
    fifo_ = path("fifo");
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    loop_ = path("loop");
    ASSERT_EQ(symlink(loop_.c_str(), loop_.c_str()), 0);
    dangling_ = path("dangling");
    ASSERT_EQ(symlink(path("nowhere").c_str(), dangling_.c_str()), 0);
    tree_ = dendrel_parse_string("<r a=\"1\"><c>t</c></r>");
    ASSERT_NE(tree_, nullptr);
    // Whatever GLib opens once for good (none is expected) is open before
    // the first count.
    dendrel_free_tree(dendrel_load_file(good_.c_str()));
  }

  void TearDown() override { dendrel_free_tree(tree_); }

  std::string path(const std::string &name) const { return scratch_.path(name); }
  std::string write(const std::string &name, const std::string &content) {
    return scratch_.write(name, content);
  }
  std::vector<std::string> entries() const { return scratch_.entries(); }

  // Runs the call with a deadline. A call still blocked after it (in an
  // open() of the FIFO, waiting for a writer) is released by opening the
  // FIFO for writing, and the case fails.
  void without_waiting(const std::string &what, const std::function<void()> &call) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      ADD_FAILURE() << what << " waits on a FIFO";
      int writer = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
      int reader = writer < 0 ? open(fifo_.c_str(), O_RDONLY | O_NONBLOCK) : -1;
      done.wait();
      if (writer >= 0) close(writer);
      if (reader >= 0) close(reader);
    }
  }

  // The case runs three times; the count must not move.
  void expect_no_leak(const std::string &what, const std::function<void()> &call) {
    SCOPED_TRACE(what);
    int before = open_descriptors();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 3; ++i) without_waiting(what, call);
    EXPECT_EQ(open_descriptors(), before);
  }

  TempDir scratch_{"fd"};
  const std::string dir_ = scratch_.path();
  std::string good_, broken_, empty_, fifo_, loop_, dangling_;
  DendrelNode *tree_ = nullptr;
  LogCapture log_;  // keeps the expected warnings off the test's output
};

TEST_F(Descriptors, EveryLoadPath) {
  struct Loader {
    const char *name;
    std::function<DendrelNode *(const char *)> load;
  };
  const Loader loaders[] = {
      {"load_file", [](const char *p) { return dendrel_load_file(p); }},
      {"load_file_no_ns", [](const char *p) { return dendrel_load_file_no_ns(p); }},
      {"load_file_full",
       [](const char *p) {
         GError *error = nullptr;
         DendrelNode *tree = dendrel_load_file_full(p, DENDREL_PARSE_DEFAULT, &error);
         EXPECT_EQ(tree == nullptr, error != nullptr);
         g_clear_error(&error);
         return tree;
       }},
      {"load_file_full no_ns",
       [](const char *p) { return dendrel_load_file_full(p, DENDREL_PARSE_NO_NS, nullptr); }}};
  const struct {
    std::string path;
    bool gives_tree;
  } cases[] = {
      {good_, true},
      {broken_, false},  // the partial tree of the plain loaders is checked below
      {empty_, false},
      {path("missing.xml"), false},
      {dir_, false},
      {fifo_, false},
      {loop_, false},
      {dangling_, false},
      {good_ + "/below-a-file.xml", false},
      {"/dev/null", false},
      {"/proc/self/status", false},  // "regular", of size 0, yet not empty
  };
  for (const Loader &loader : loaders) {
    for (const auto &c : cases) {
      expect_no_leak(std::string(loader.name) + " " + c.path, [&] {
        DendrelNode *tree = loader.load(c.path.c_str());
        if (c.gives_tree) {
          EXPECT_NE(tree, nullptr);
        } else if (c.path != broken_) {
          EXPECT_EQ(tree, nullptr);
        }
        dendrel_free_tree(tree);
      });
    }
  }
  expect_no_leak("load_file of a partial document", [&] {
    DendrelNode *tree = dendrel_load_file(broken_.c_str());
    EXPECT_NE(tree, nullptr);
    dendrel_free_tree(tree);
  });
}

TEST_F(Descriptors, EverySavePath) {
  const std::string target = path("out.xml");
  const std::string existing = write("existing.xml", "former");
  DendrelNode *child = static_cast<DendrelNode *>(tree_->children->data);
  struct Case {
    std::string path;
    DendrelNode *node;
    bool saves;
  };
  std::vector<Case> cases = {
      {target, tree_, true},
      {existing, tree_, true},
      {path("missing/out.xml"), tree_, false},
      {dir_, tree_, false},
      {good_ + "/below-a-file.xml", tree_, false},
      {loop_, tree_, false},
      {"/proc/version", tree_, false},          // exists, writable by no one
      {"/proc/no-such/out.xml", tree_, false},  // a place where nothing is created
      {path("child.xml"), child, false},        // a node with a parent is not saved
  };
  for (const Case &c : cases) {
    expect_no_leak("save_file " + c.path, [&] { dendrel_save_file(c.node, c.path.c_str()); });
    expect_no_leak("save_file_full " + c.path, [&] {
      GError *error = nullptr;
      gboolean saved = dendrel_save_file_full(c.node, c.path.c_str(), &error);
      EXPECT_EQ(saved, c.saves) << (error ? error->message : "");
      EXPECT_EQ(saved, error == nullptr);
      g_clear_error(&error);
    });
  }
  // The atomic save leaves no temporary file behind, saved or not.
  std::vector<std::string> expected = {"broken.xml", "dangling", "empty.xml", "existing.xml",
                                       "fifo",       "good.xml", "loop",      "out.xml"};
  EXPECT_EQ(entries(), expected);

  // The full save rejects a FIFO without opening it; the plain save would
  // wait for a reader there, as fopen() does, so it is not tried.
  expect_no_leak("save_file_full " + fifo_, [&] {
    GError *error = nullptr;
    EXPECT_FALSE(dendrel_save_file_full(tree_, fifo_.c_str(), &error));
    EXPECT_TRUE(g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_INVAL));
    g_clear_error(&error);
  });
}

// Writing to a full device fails at the write or at the close, after the
// open succeeded: the descriptor is closed all the same, and the device is
// never replaced by a regular file.
TEST_F(Descriptors, SaveToAFullDevice) {
  struct stat info;
  if (stat("/dev/full", &info) != 0 || !S_ISCHR(info.st_mode))
    GTEST_SKIP() << "/dev/full is missing or no device";
  expect_no_leak("save_file /dev/full", [&] { dendrel_save_file(tree_, "/dev/full"); });
  expect_no_leak("save_file_full /dev/full", [&] {
    GError *error = nullptr;
    EXPECT_FALSE(dendrel_save_file_full(tree_, "/dev/full", &error));
    EXPECT_NE(error, nullptr);
    g_clear_error(&error);
  });
  ASSERT_EQ(stat("/dev/full", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

}  // namespace
