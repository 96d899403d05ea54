// The reading half of the full variants, from files: dendrel_load_file_full()
// reports a rejected document with the path before the place, a file that
// cannot be used with a GFileError naming it, never waits on a FIFO and
// leaves no descriptor open; otherwise it builds the trees of the plain
// loaders.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include "dendrel.h"
#include "support/descriptors.h"
#include "support/full_read.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

// Fixture for reading documents from files through dendrel_load_file_full(). Tests write a
// document into the scratch directory, pass its path to load() and inspect the tree or error that
// comes back. The log capture lives as long as the fixture, so a test can also check that nothing
// was logged.
class ErrorLoadFile : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test builds paths such as dir_ +
  // "/missing.xml" from an empty directory name.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  std::string path(const std::string &name) { return scratch_.path(name); }
  std::string write(const std::string &name, const std::string &content) {
    return scratch_.write(name, content);
  }

  // The error starts out null, as GLib requires of a location it may fill. Both results then pass
  // to Parsed, which owns them, so callers free nothing.
  Parsed load(const std::string &file, DendrelParseFlags flags = DENDREL_PARSE_DEFAULT) {
    GError *error = nullptr;
    Parsed parsed;
    parsed.tree.reset(dendrel_load_file_full(file.c_str(), flags, &error));
    parsed.error.reset(error);
    return parsed;
  }

  TempDir scratch_{"error"};
  // Initialised from scratch_, so it has to stay declared after it: members are constructed in
  // declaration order.
  const std::string dir_ = scratch_.path();
  LogCapture log_;
};

TEST_F(ErrorLoadFile, BuildsTheTreesOfTheLoadFunctions) {
  for (const char *document : kWellFormed) {
    SCOPED_TRACE(document);
    std::string file = write("doc.xml", document);
    Parsed ns = load(file);
    Parsed plain = load(file, DENDREL_PARSE_NO_NS);
    // The streamed message is evaluated only when the assertion fails, that is, when error is not
    // null.
    ASSERT_EQ(ns.error, nullptr) << ns.error->message;
    ASSERT_EQ(plain.error, nullptr) << plain.error->message;
    Tree ns_reference(dendrel_load_file(file.c_str()));
    Tree plain_reference(dendrel_load_file_no_ns(file.c_str()));
    EXPECT_EQ(xml_of(ns.tree.get()), xml_of(ns_reference.get()));
    EXPECT_EQ(xml_of(plain.tree.get()), xml_of(plain_reference.get()));
  }
}

TEST_F(ErrorLoadFile, ReadsTheWholeFileZeroBytesIncluded) {
  // In UTF-16LE each ASCII character carries a zero byte, so a reader working on C strings loses
  // nearly the whole document.
  std::string utf16 = write("utf16.xml", to_utf16(kUnicodeDocument, "UTF-16LE", "\xff\xfe"));
  Parsed parsed = load(utf16);
  ASSERT_EQ(parsed.error, nullptr) << parsed.error->message;
  EXPECT_STREQ(parsed.tree->name, "doc");
  Tree truncated(dendrel_load_file(utf16.c_str()));
  EXPECT_EQ(truncated, nullptr);  // the specified reader stops at the first zero

  // What precedes the zero is a complete document. A reader that stopped there would accept it, so
  // the rejection shows that the bytes after <a>x</a> were seen.
  std::string zero = write("zero.xml", BYTES("<a>x</a>\0<b/>"));
  Parsed rejected = load(zero);
  ASSERT_NE(rejected.error, nullptr);
  EXPECT_EQ(rejected.error->code, DENDREL_ERROR_MALFORMED);
}

TEST_F(ErrorLoadFile, ParseErrorsArePrefixedWithThePath) {
  std::string bad = write("bad.xml", "<a>\n  <b>\n  </c>\n</a>");
  Parsed parsed = load(bad);
  EXPECT_EQ(parsed.tree, nullptr);
  ASSERT_NE(parsed.error, nullptr);
  EXPECT_EQ(parsed.error->domain, DENDREL_ERROR);
  EXPECT_EQ(parsed.error->code, DENDREL_ERROR_MALFORMED);
  EXPECT_EQ(parsed.error->message, bad + ":3:5: mismatched tag");

  std::string empty = write("empty.xml", "");
  Parsed nothing = load(empty);
  ASSERT_NE(nothing.error, nullptr);
  EXPECT_EQ(nothing.error->code, DENDREL_ERROR_NO_ELEMENT);
  EXPECT_EQ(nothing.error->message, empty + ":1:1: no element found");
}

TEST_F(ErrorLoadFile, FileErrorsNameThePathAndNeverWait) {
  std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, int> cases[] = {
      {dir_ + "/missing.xml", G_FILE_ERROR_NOENT},
      {dir_ + "/missing/doc.xml", G_FILE_ERROR_NOENT},
      {dir_, G_FILE_ERROR_ISDIR},
      {fifo, G_FILE_ERROR_INVAL},  // with no writer, a plain open would hang here
      {"/dev/null", G_FILE_ERROR_INVAL},
  };
  // If a load blocks, SIGALRM ends the process after 20 seconds instead of letting the test run
  // hang.
  alarm(20);
  for (const auto &[file, code] : cases) {
    SCOPED_TRACE(file);
    Parsed parsed = load(file);
    EXPECT_EQ(parsed.tree, nullptr);
    ASSERT_NE(parsed.error, nullptr);
    EXPECT_EQ(parsed.error->domain, G_FILE_ERROR);
    EXPECT_EQ(parsed.error->code, code);
    // rfind() with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(parsed.error->message).rfind(file + ": ", 0), 0u)
        << parsed.error->message;
    EXPECT_EQ(std::strchr(parsed.error->message, '\n'), nullptr);
  }
  alarm(0);
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(ErrorLoadFile, UnreadableFileIsAFileError) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string secret = write("secret.xml", "<a/>");
  ASSERT_EQ(g_chmod(secret.c_str(), 0), 0);
  Parsed parsed = load(secret);
  ASSERT_NE(parsed.error, nullptr);
  EXPECT_EQ(parsed.error->domain, G_FILE_ERROR);
  EXPECT_EQ(parsed.error->code, G_FILE_ERROR_ACCES);
}

TEST_F(ErrorLoadFile, NullPathIsAnInvalidArgument) {
  // c_str() of an empty string is "" and not null, so this takes the file error path, while the
  // null below is an argument error.
  Parsed parsed = load(std::string());  // an empty path is no file either
  ASSERT_NE(parsed.error, nullptr);
  EXPECT_EQ(parsed.error->domain, G_FILE_ERROR);
  GError *error = nullptr;
  EXPECT_EQ(dendrel_load_file_full(nullptr, DENDREL_PARSE_DEFAULT, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, DENDREL_ERROR);
  EXPECT_EQ(error->code, DENDREL_ERROR_INVALID_ARGUMENT);
  g_error_free(error);
  // Callers may pass no error location; the failure then shows only in the null result.
  EXPECT_EQ(dendrel_load_file_full(nullptr, DENDREL_PARSE_DEFAULT, nullptr), nullptr);
}

TEST_F(ErrorLoadFile, LeavesNoDescriptorOpen) {
  std::string good = write("good.xml", "<a/>");
  std::string bad = write("bad.xml", "<a>");
  // Counted after the files are written, so only the loads can change the number. The list covers
  // success, a parse error and three kinds of unusable path.
  int before = open_descriptors();
  for (const std::string &file : {good, bad, dir_, dir_ + "/missing", std::string("/dev/null")})
    load(file);
  EXPECT_EQ(open_descriptors(), before);
}


}  // namespace
