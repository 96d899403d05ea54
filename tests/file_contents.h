// Reading a whole file in the tests.
#ifndef DENDREL_TESTS_FILE_CONTENTS_H
#define DENDREL_TESTS_FILE_CONTENTS_H

#include <glib.h>

#include <string>

// The bytes of file, or "(unreadable)" when it cannot be read.
inline std::string file_contents(const std::string &file) {
  char *data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &data, &length, nullptr)) return "(unreadable)";
  std::string out(data, length);
  g_free(data);
  return out;
}

#endif
