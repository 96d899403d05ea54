// G_FILE_ERROR reports that name the file as the user wrote it.
#include "common/file_error.h"

namespace dendrel::common {

void set_file_error(GError **error, int code, const char *path, const char *what,
                    bool with_description) noexcept {
  char *name = g_filename_display_name(path);
  g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(code), "%s: %s%s%s", name, what,
              with_description ? ": " : "", with_description ? g_strerror(code) : "");
  g_free(name);
}

}  // namespace dendrel::common
