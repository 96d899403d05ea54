// The whole-file read behind the converting loader: every byte of the file,
// whatever size its descriptor's fstat gave (a file that grew since, or one
// of /proc that says 0), through the growth of its buffer.
#include "read/file_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace {

TEST(WholeFile, EveryByteWhateverTheStatedSize) {
  TempDir dir("input");
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < (std::size_t{200} << 10) + 3; ++i)
    bytes += static_cast<char>(i * 131 % 251);
  const std::string path = dir.write("doc", bytes);
  // Zero and a small size run the growth twice and more; the exact size
  // reads with no growth; a larger one leaves room unused.
  for (std::size_t stated : {std::size_t{0}, std::size_t{100}, bytes.size(), bytes.size() * 3}) {
    SCOPED_TRACE(stated);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char *data = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(dendrel::read::read_whole_file(fd, stated, &data, &length), 0);
    close(fd);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, length), bytes);
    g_free(data);
  }
}

// A descriptor that cannot be read gives its errno and no buffer.
TEST(WholeFile, FailedReadGivesItsError) {
  int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char *data = reinterpret_cast<char *>(1);
  std::size_t length = 7;
  EXPECT_EQ(dendrel::read::read_whole_file(fd, 0, &data, &length), EISDIR);
  close(fd);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
}

}  // namespace
