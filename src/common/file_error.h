// Reporting a failed file operation, for the loaders and the savers alike.
// Never installed.
#ifndef DENDREL_COMMON_FILE_ERROR_H
#define DENDREL_COMMON_FILE_ERROR_H

#include <glib.h>

namespace dendrel::common {

// Sets error, if not null, in G_FILE_ERROR with the code errno value code
// gives: "PATH: what: the system's description", or "PATH: what" alone.
void set_file_error(GError **error, int code, const char *path, const char *what,
                    bool with_description = true) noexcept;

}  // namespace dendrel::common

#endif
