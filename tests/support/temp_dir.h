// A scratch directory of its own for one test, made under the system's
// temporary directory and removed, with whatever the test left in it, when
// the object goes:
//
//   TempDir dir("load");                   // $TMPDIR/dendrel-load-XXXXXX
//   std::string file = dir.write("a.xml", "<a/>");
//   std::string missing = dir.path("missing.xml");
//
// Removal makes read-only directories writable first and never follows a
// symbolic link out of the directory.
#ifndef DENDREL_TESTS_SUPPORT_TEMP_DIR_H
#define DENDREL_TESTS_SUPPORT_TEMP_DIR_H

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

class TempDir {
 public:
  explicit TempDir(const std::string &tag = "test") {
    std::string pattern = std::string(g_get_tmp_dir()) + "/dendrel-" + tag + "-XXXXXX";
    if (g_mkdtemp(&pattern[0]))
      path_ = pattern;
    else
      ADD_FAILURE() << "cannot make a directory like " << pattern;
  }
  ~TempDir() {
    if (!path_.empty()) remove_all(path_);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  std::string path(const std::string &name) const { return path_ + "/" + name; }

  // Writes bytes (zero bytes included) to the named file, replacing it, and
  // returns its path.
  std::string write(const std::string &name, const std::string &bytes) const {
    std::string file = path(name);
    EXPECT_TRUE(
        g_file_set_contents(file.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
        << file;
    return file;
  }

  // The names in a directory, sorted.
  static std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    GDir *handle = g_dir_open(dir.c_str(), 0, nullptr);
    while (const char *name = handle ? g_dir_read_name(handle) : nullptr) names.push_back(name);
    if (handle) g_dir_close(handle);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> entries() const { return entries(path_); }

 private:
  static bool is_directory(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  // Depth first with a list of its own; directories go after their entries.
  static void remove_all(const std::string &top) {
    std::vector<std::string> pending{top}, directories;
    while (!pending.empty()) {
      std::string path = pending.back();
      pending.pop_back();
      if (!is_directory(path)) {
        g_unlink(path.c_str());
        continue;
      }
      g_chmod(path.c_str(), 0700);
      directories.push_back(path);
      for (const std::string &name : entries(path)) pending.push_back(path + "/" + name);
    }
    for (auto dir = directories.rbegin(); dir != directories.rend(); ++dir) g_rmdir(dir->c_str());
  }

  std::string path_;
};

#endif
