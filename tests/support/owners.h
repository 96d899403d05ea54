// Owners that release a tree, a compiled path or an error at the end of a scope, so that a
// failed assertion leaks nothing the leak checkers would then report.
#ifndef DENDREL_TESTS_SUPPORT_OWNERS_H
#define DENDREL_TESTS_SUPPORT_OWNERS_H

#include <glib.h>

#include <memory>

#include "dendrel.h"

struct TreeDeleter {
  void operator()(DendrelNode *node) const { dendrel_free_tree(node); }
};
using Tree = std::unique_ptr<DendrelNode, TreeDeleter>;

struct ErrorDeleter {
  void operator()(GError *error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorDeleter>;

struct PathDeleter {
  void operator()(DendrelPath *path) const { dendrel_path_free(path); }
};
using Path = std::unique_ptr<DendrelPath, PathDeleter>;

#endif
