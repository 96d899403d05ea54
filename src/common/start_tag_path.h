// A path decided at each start tag: the pull reader's filter. The path
// language compiles and runs it (traverse/path_start_tag.cpp); the reader
// (read/reader_filter.cpp) feeds it the tags, so that neither folder
// includes the other. Never installed.
#ifndef DENDREL_COMMON_START_TAG_PATH_H
#define DENDREL_COMMON_START_TAG_PATH_H

#include <glib.h>

namespace dendrel::common {

class StartTagPath;

// Compiles expression; null with DENDREL_ERROR_PATH set when it is
// malformed or cannot be decided at a start tag (saying why).
StartTagPath *start_tag_path_new(const char *expression, GError **error) noexcept;

// Releases a path; null is ignored.
void start_tag_path_free(StartTagPath *path) noexcept;

// An element starts, below the element of the last start not yet left:
// name as expat reports it (in namespace mode "URI" separator "local"),
// attributes its name, value, name, value ... vector. True when the path
// selects the element.
bool start_tag_path_enter(StartTagPath *path, const char *name, char separator,
                          const char *const *attributes) noexcept;

// The element of the last enter() ends.
void start_tag_path_leave(StartTagPath *path) noexcept;

}  // namespace dendrel::common

#endif
