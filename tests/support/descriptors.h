// Counting the open file descriptors of the test process, to see that a
// load or save leaves none behind: compare a count before with one after.
#ifndef DENDREL_TESTS_SUPPORT_DESCRIPTORS_H
#define DENDREL_TESTS_SUPPORT_DESCRIPTORS_H

#include <glib.h>

// The descriptors open in this process, or -1 without /proc. The one that
// the listing itself holds open is not counted.
inline int open_descriptors() {
  GDir *fds = g_dir_open("/proc/self/fd", 0, nullptr);
  if (!fds) return -1;
  int count = 0;
  while (g_dir_read_name(fds)) ++count;
  g_dir_close(fds);
  return count - 1;
}

#endif
