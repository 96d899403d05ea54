// Reading a whole file in the tests.
#ifndef DENDREL_TESTS_SUPPORT_FILE_CONTENTS_H
#define DENDREL_TESTS_SUPPORT_FILE_CONTENTS_H

#include <glib.h>

#include <string>

// Puts the bytes of file, zero bytes included, into *bytes; false when it
// cannot be read.
inline bool read_file(const std::string &file, std::string *bytes) {
  char *data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &data, &length, nullptr)) return false;
  bytes->assign(data, length);
  g_free(data);
  return true;
}

// The bytes of file, or "(unreadable)" when it cannot be read: never equal
// to what a test expects a written file to hold.
inline std::string file_contents(const std::string &file) {
  std::string bytes;
  return read_file(file, &bytes) ? bytes : "(unreadable)";
}

#endif
