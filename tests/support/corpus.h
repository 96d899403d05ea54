// The W3C XML conformance suite (xmlconf), read in place from the directory
// that the build's DENDREL_CORPUS_DIR names. A test that reads it has
// "Corpus" in its suite or case name, so that the build can leave it out
// when there is no suite, and begins with
//
//   if (corpus_dir().empty()) GTEST_SKIP() << kNoCorpus;
//
// for runs of the program by hand.
#ifndef DENDREL_TESTS_SUPPORT_CORPUS_H
#define DENDREL_TESTS_SUPPORT_CORPUS_H

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#ifndef DENDREL_CORPUS_DIR
#define DENDREL_CORPUS_DIR ""
#endif

constexpr char kNoCorpus[] =
    "no conformance suite: configure with -DDENDREL_CORPUS_DIR=/path/to/xmlconf";

// The suite's directory, or "" when the build names none or it is missing.
inline std::string corpus_dir() {
  const std::string dir = DENDREL_CORPUS_DIR;
  return !dir.empty() && g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR) ? dir : "";
}

// Every regular file below dir (links followed) whose name ends in suffix
// ("" for all), sorted.
inline std::vector<std::string> files_below(const std::string &dir, const char *suffix = "") {
  std::vector<std::string> files, pending{dir};
  while (!pending.empty()) {
    std::string current = pending.back();
    pending.pop_back();
    GDir *handle = g_dir_open(current.c_str(), 0, nullptr);
    if (!handle) continue;
    while (const char *name = g_dir_read_name(handle)) {
      std::string path = current + "/" + name;
      struct stat info;
      if (stat(path.c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode))
        pending.push_back(path);
      else if (S_ISREG(info.st_mode) && g_str_has_suffix(name, suffix))
        files.push_back(path);
    }
    g_dir_close(handle);
  }
  std::sort(files.begin(), files.end());
  return files;
}

#endif
