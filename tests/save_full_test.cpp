// dendrel_save_file_full(): the bytes of dendrel_save_file(), written so
// that a failure at any point leaves the former file byte for byte intact.
#include <fcntl.h>
#include <glib/gstdio.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dendrel.h"
#include "support/file_contents.h"
#include "support/log_capture.h"
#include "support/owners.h"
#include "support/temp_dir.h"

namespace {

// The namespace changes on meta and is undone again on flag, and the quote, less-than sign and
// ampersand each have to be escaped again on output, so a byte comparison covers more than plain
// tags.
const char kDocument[] =
    "<catalog xmlns='urn:a' version='2'><entry id='x&quot;y'>1 &lt; 2 &amp; 3</entry>"
    "<meta xmlns='urn:b'>note<flag xmlns=''/></meta></catalog>";

const char kFormer[] = "<former>the file as it was before the save</former>\n";

// Takes over the string from dendrel_get_xml() and frees it. A null result becomes an empty
// string, since std::string can't be built from null.
std::string xml_of(DendrelNode *node) {
  char *text = dendrel_get_xml(node);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// A tree whose text is about `bytes` long.
Tree large_tree(std::size_t bytes) {
  DendrelNode *root = dendrel_create_node();
  dendrel_set_name(root, "big");
  std::string text(1000, 'x');
  // The step counts each chunk's 1000 characters of text plus 16 for its tags, which take 15. For
  // 1 << 20 bytes that makes 1033 children, as 1032 * 1016 = 1048512 still falls 64 short.
  for (std::size_t written = 0; written < bytes; written += text.size() + 16) {
    DendrelNode *child = dendrel_create_node();
    dendrel_set_name(child, "chunk");
    dendrel_set_text(child, text.c_str());
    dendrel_add_child(root, child);
  }
  return Tree(root);
}

// Each test gets a fresh directory, its own parse of kDocument and a log capture. A fatal failure
// in SetUp() keeps the test body from running, so the tests use tree_ without checking it.
class SaveFull : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    tree_.reset(dendrel_parse_string(kDocument));
    ASSERT_NE(tree_, nullptr);
  }

  static std::vector<std::string> entries(const std::string &dir) { return TempDir::entries(dir); }

  std::string path(const char *name) const { return dir_ + "/" + name; }

  static std::string contents(const std::string &file) { return file_contents(file); }

  static void write(const std::string &file, const std::string &content) {
    ASSERT_TRUE(g_file_set_contents(file.c_str(), content.data(),
                                    static_cast<gssize>(content.size()), nullptr));
  }

  // stat() follows links, so a symbolic link reports its target's mode. The mask drops the file
  // type but keeps the set-id and sticky bits. A file that can't be examined gives 0, which no
  // test here expects.
  static mode_t mode_of(const std::string &file) {
    struct stat info;
    return stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
  }

  // Saves and returns the error, or null on success.
  GError *save(DendrelNode *node, const std::string &file) {
    // A GError location has to be null before the call. The check below ties the two reports
    // together: true goes with no error, false with one. The caller owns the returned error.
    GError *error = nullptr;
    gboolean saved = dendrel_save_file_full(node, file.c_str(), &error);
    EXPECT_EQ(saved, error == nullptr);
    return error;
  }

  // Consumes the error. A negative code leaves the code unchecked, while domain and message are
  // still compared.
  void expect_file_error(GError *error, int code, const std::string &file) {
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, G_FILE_ERROR) << error->message;
    if (code >= 0) {
      EXPECT_EQ(error->code, code) << error->message;
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the message has to open with the path as the caller gave it.
    EXPECT_EQ(std::string(error->message).rfind(file + ": ", 0), 0u) << error->message;
    g_error_free(error);
  }

  TempDir scratch_{"save"};
  // Initialised from scratch_, so it has to be declared after it.
  const std::string dir_ = scratch_.path();
  Tree tree_;
  LogCapture log_;
};

TEST_F(SaveFull, WritesTheBytesOfSaveFile) {
  dendrel_save_file(tree_.get(), path("plain.xml").c_str());
  // Taken before the second save, so that the comparison after it would show a change that save
  // made to the tree.
  std::string before = xml_of(tree_.get());
  ASSERT_EQ(save(tree_.get(), path("full.xml")), nullptr);
  EXPECT_EQ(contents(path("full.xml")), contents(path("plain.xml")));
  EXPECT_EQ(contents(path("full.xml")), before);
  EXPECT_EQ(xml_of(tree_.get()), before);  // the tree is only read

  Tree lone(dendrel_parse_string("<a/>"));
  ASSERT_EQ(save(lone.get(), path("lone.xml")), nullptr);
  EXPECT_EQ(contents(path("lone.xml")), "<a></a>");
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(SaveFull, ReplacesTheWholeFileAndLeavesNoTemporary) {
  // Far longer than the document, so writing over the old bytes without cutting the file short
  // would leave a tail of z's.
  write(path("doc.xml"), std::string(100000, 'z'));
  ASSERT_EQ(save(tree_.get(), path("doc.xml")), nullptr);
  EXPECT_EQ(contents(path("doc.xml")), xml_of(tree_.get()));
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"doc.xml"});
}

TEST_F(SaveFull, KeepsTheModeOfAnExistingFile) {
  // Root may write a 0444 file; anyone else is refused it (below).
  std::vector<mode_t> modes = {0600, 0640, 0755};
  if (geteuid() == 0) modes.push_back(0444);
  for (mode_t mode : modes) {
    SCOPED_TRACE(mode);
    write(path("doc.xml"), kFormer);
    // With the common umask of 022 a new file would get 0644, which is none of these modes, so a
    // match means the mode was carried over.
    ASSERT_EQ(g_chmod(path("doc.xml").c_str(), mode), 0);
    ASSERT_EQ(save(tree_.get(), path("doc.xml")), nullptr);
    EXPECT_EQ(mode_of(path("doc.xml")), mode);
    EXPECT_EQ(contents(path("doc.xml")), xml_of(tree_.get()));
  }
}

TEST_F(SaveFull, NewFileGetsTheModeFopenWouldGive) {
  for (mode_t mask : {022, 077, 002}) {
    SCOPED_TRACE(mask);
    // The umask belongs to the whole process. It is put back before the first assertion, because a
    // failing ASSERT leaves the test at once and would pass the changed mask on to later tests.
    mode_t former = umask(mask);
    // Without this the second round would find the file of the first and test an existing file's
    // mode instead. The masks should give 0644, 0600 and 0664 in turn.
    g_unlink(path("new.xml").c_str());
    GError *error = save(tree_.get(), path("new.xml"));
    umask(former);
    ASSERT_EQ(error, nullptr);
    EXPECT_EQ(mode_of(path("new.xml")), 0666 & ~mask);
  }
}

TEST_F(SaveFull, FollowsASymbolicLink) {
  write(path("real.xml"), kFormer);
  ASSERT_EQ(g_chmod(path("real.xml").c_str(), 0640), 0);
  ASSERT_EQ(symlink("real.xml", path("link.xml").c_str()), 0);
  ASSERT_EQ(save(tree_.get(), path("link.xml")), nullptr);
  // A rename onto the link's own name would have left a regular file here and real.xml unchanged.
  EXPECT_TRUE(g_file_test(path("link.xml").c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_EQ(contents(path("real.xml")), xml_of(tree_.get()));
  EXPECT_EQ(mode_of(path("real.xml")), 0640u);
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"link.xml", "real.xml"}));

  // A link to nothing is an error, not a way to create its target, and the message names the link.
  ASSERT_EQ(symlink("nowhere.xml", path("dangling.xml").c_str()), 0);
  expect_file_error(save(tree_.get(), path("dangling.xml")), G_FILE_ERROR_NOENT,
                    path("dangling.xml"));
  EXPECT_FALSE(g_file_test(path("nowhere.xml").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(SaveFull, BadArgumentsAreErrorsAndTouchNothing) {
  write(path("doc.xml"), kFormer);
  DendrelNode *child = static_cast<DendrelNode *>(tree_->children->data);
  struct Case {
    DendrelNode *node;
    const char *file;
    int code;
  } cases[] = {
      {nullptr, "doc.xml", DENDREL_ERROR_INVALID_ARGUMENT},
      {tree_.get(), nullptr, DENDREL_ERROR_INVALID_ARGUMENT},
      {child, "doc.xml", DENDREL_ERROR_NOT_TOP},
      {child, "new.xml", DENDREL_ERROR_NOT_TOP},
  };
  for (const Case &c : cases) {
    GError *error = nullptr;
    // Keeps the path alive for both calls below. A null name must not reach path(), which appends
    // it to a string.
    std::string file = c.file ? path(c.file) : std::string();
    EXPECT_FALSE(dendrel_save_file_full(c.node, c.file ? file.c_str() : nullptr, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, DENDREL_ERROR);
    EXPECT_EQ(error->code, c.code);
    g_error_free(error);
    // The same refusal with no error location, which a caller may leave out.
    EXPECT_FALSE(dendrel_save_file_full(c.node, c.file ? file.c_str() : nullptr, nullptr));
  }
  EXPECT_EQ(contents(path("doc.xml")), kFormer);
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"doc.xml"});
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(SaveFull, UnusableTargetsAreFileErrors) {
  ASSERT_EQ(g_mkdir(path("sub").c_str(), 0755), 0);
  write(path("sub/inner.xml"), kFormer);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // SIGALRM ends the process by default, so a hang becomes a failed run. alarm(0) below cancels it
  // before it can strike a later test.
  alarm(20);  // a save that opened the FIFO would wait for a reader
  expect_file_error(save(tree_.get(), path("missing/doc.xml")), G_FILE_ERROR_NOENT,
                    path("missing/doc.xml"));
  expect_file_error(save(tree_.get(), path("sub")), G_FILE_ERROR_ISDIR, path("sub"));
  expect_file_error(save(tree_.get(), path("fifo")), G_FILE_ERROR_INVAL, path("fifo"));
  alarm(0);
  EXPECT_EQ(contents(path("sub/inner.xml")), kFormer);
  EXPECT_EQ(entries(path("sub")), std::vector<std::string>{"inner.xml"});
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"fifo", "sub"}));
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(SaveFull, ReadOnlyDirectoryKeepsTheFormerFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  ASSERT_EQ(g_mkdir(path("ro").c_str(), 0755), 0);
  write(path("ro/doc.xml"), kFormer);
  // The file itself stays writable by its owner; what is denied is creating or renaming entries in
  // its directory.
  ASSERT_EQ(g_chmod(path("ro").c_str(), 0555), 0);
  expect_file_error(save(tree_.get(), path("ro/doc.xml")), G_FILE_ERROR_ACCES, path("ro/doc.xml"));
  EXPECT_EQ(contents(path("ro/doc.xml")), kFormer);
}

// Runs body as a user other than root: in a child that becomes "nobody"
// when the tests run as root, directly otherwise. Returns body's result, or
// -1 when no such user could be had.
template <typename Body>
int as_unprivileged_user(Body body) {
  if (geteuid() != 0) return body();
  struct passwd *nobody = getpwnam("nobody");
  if (!nobody || nobody->pw_uid == 0) return -1;
  uid_t uid = nobody->pw_uid;
  gid_t gid = nobody->pw_gid;
  pid_t child = fork();
  if (child == 0) {
    // Groups and group id go first, because after setuid() the process no longer has the privilege
    // to change them. Exit status 255 is kept for a failure here and becomes -1 in the parent.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(255);
    // Only the low eight bits of the result survive, so body has to return 0 to 254. Failed
    // expectations inside the child would not reach the parent's test result, hence the numeric
    // verdicts.
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Death by a signal is reported as 100 plus its number, for example 111 for SIGSEGV, clear of
  // the codes the bodies here return.
  if (!WIFEXITED(status)) return 100 + WTERMSIG(status);
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// 0 when the save was refused with the plain saver's EACCES, naming path.
int refused_for_access(gboolean saved, GError *error, const std::string &path) {
  // 1 means the save went through, 2 a missing or different error, 3 a message without the path.
  // g_error_matches() is false for null, so the message is read only when there is an error.
  int verdict = saved ? 1
                : !g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_ACCES) ? 2
                : !g_str_has_prefix(error->message, (path + ": ").c_str()) ? 3
                                                                           : 0;
  g_clear_error(&error);
  return verdict;
}

// The rename would replace a write-protected file in a writable directory;
// both atomic savers refuse it as dendrel_save_file() does, and leave it as
// it was. A file of the user's own beside it is still replaced.
TEST_F(SaveFull, WriteProtectedFileIsRefused) {
  // Lets the other user create and rename entries here, so that only the mode of locked.xml stands
  // in the way.
  ASSERT_EQ(g_chmod(dir_.c_str(), 0777), 0);
  const std::string locked = path("locked.xml");
  const std::string own = path("own.xml");
  write(locked, kFormer);
  ASSERT_EQ(g_chmod(locked.c_str(), 0444), 0);
  write(own, kFormer);
  ASSERT_EQ(g_chmod(own.c_str(), 0666), 0);
  DendrelNode *tree = tree_.get();
  int result = as_unprivileged_user([&] {
    GError *error = nullptr;
    // This save has to work first; otherwise a refusal of locked.xml could come from the directory
    // or the user and would prove nothing. 77 turns into a skip.
    if (!dendrel_save_file_full(tree, own.c_str(), &error)) return 77;  // no use as this user
    g_clear_error(&error);
    gboolean saved = dendrel_save_file_full(tree, locked.c_str(), &error);
    if (int verdict = refused_for_access(saved, error, locked)) return 10 + verdict;
    // refused_for_access() freed the error through its own copy of the pointer, so this one has to
    // be reset before it is used again.
    error = nullptr;
    saved = dendrel_write_file(tree, locked.c_str(), DENDREL_WRITE_DEFAULT, 2, &error);
    if (int verdict = refused_for_access(saved, error, locked)) return 20 + verdict;
    return 0;
  });
  if (result == -1 || result == 77) GTEST_SKIP() << "no unprivileged user to save as";
  EXPECT_EQ(result, 0) << "10s: dendrel_save_file_full, 20s: dendrel_write_file";
  EXPECT_EQ(contents(locked), kFormer);
  EXPECT_EQ(mode_of(locked), 0444u);
  EXPECT_EQ(contents(own), xml_of(tree_.get()));
  std::vector<std::string> expected = {"locked.xml", "own.xml"};
  EXPECT_EQ(entries(dir_), expected);
}

// A file size limit makes the write fail part-way, as a full disk would;
// the limit and the ignored SIGXFSZ stay within a child process. The child
// reports through its exit status: 0 for a save that failed as it should.
int save_in_child_with_size_limit(DendrelNode *node, const std::string &file, rlim_t limit) {
  pid_t child = fork();
  if (child == 0) {
    // By default SIGXFSZ would kill the child at the limit. Ignored, it lets the write fail with
    // an error that the save has to handle.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit size_limit = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0) _exit(10);
    GError *error = nullptr;
    gboolean saved = dendrel_save_file_full(node, file.c_str(), &error);
    // 11 says that the save succeeded, which one caller below expects.
    if (saved) _exit(11);
    if (!error || error->domain != G_FILE_ERROR) _exit(12);
    if (!g_str_has_prefix(error->message, file.c_str())) _exit(13);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(SaveFull, FailedWriteKeepsTheFormerFileByteForByte) {
  // About 1 MiB against a limit of 64 KiB, so the write can't complete.
  Tree big = large_tree(1 << 20);
  write(path("doc.xml"), kFormer);
  // An unusual mode, so that a file put in place of the former one would probably show by its mode
  // too.
  ASSERT_EQ(g_chmod(path("doc.xml").c_str(), 0604), 0);
  EXPECT_EQ(save_in_child_with_size_limit(big.get(), path("doc.xml"), 64 * 1024), 0);
  EXPECT_EQ(contents(path("doc.xml")), kFormer);
  EXPECT_EQ(mode_of(path("doc.xml")), 0604u);
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"doc.xml"});

  // The same failure creates no file where there was none.
  EXPECT_EQ(save_in_child_with_size_limit(big.get(), path("new.xml"), 64 * 1024), 0);
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"doc.xml"});

  // For contrast: within the limit the same child saves.
  Tree small(dendrel_parse_string("<a>b</a>"));
  // Eight bytes fit well below 65536, so 11 shows that the limit caused the failures above and not
  // the child's setup.
  EXPECT_EQ(save_in_child_with_size_limit(small.get(), path("doc.xml"), 64 * 1024), 11);
  EXPECT_EQ(contents(path("doc.xml")), "<a>b</a>");
}

TEST_F(SaveFull, LargeTreeIsWrittenWhole) {
  Tree big = large_tree(std::size_t{4} << 20);
  ASSERT_EQ(save(big.get(), path("big.xml")), nullptr);
  EXPECT_EQ(contents(path("big.xml")), xml_of(big.get()));
}

}  // namespace
