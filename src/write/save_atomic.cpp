// dendrel_save_file_full: replacing a file with a tree's text atomically,
// so that a failure at any point leaves the former file as it was.
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/file_error.h"
#include "write/write_internal.h"

namespace {

using dendrel::common::set_file_error;

// What is replaced: the file that path finally names, with the permission
// bits it has now (none when it does not exist yet).
struct Target {
  char *path = nullptr;
  bool exists = false;
  mode_t mode = 0;
};

// A directory, FIFO or device is never replaced by a regular file.
bool check_regular(const struct stat &info, const char *path, GError **error) noexcept {
  if (S_ISREG(info.st_mode)) return true;
  if (S_ISDIR(info.st_mode))
    set_file_error(error, EISDIR, path, "is a directory", false);
  else
    set_file_error(error, EINVAL, path, "not a regular file", false);
  return false;
}

// The rename would replace a file whatever its own permissions say, so a
// file that the caller may not write is refused as dendrel_save_file()'s
// open refuses it, by the real user and group as access() judges.
bool check_writable(const char *target, const char *path, GError **error) noexcept {
  if (access(target, W_OK) == 0) return true;
  set_file_error(error, errno, path, "cannot open for writing");
  return false;
}

// A symbolic link is followed to the file it names, so that the link stays
// and the file it points to gets the text, as fopen() would give it.
bool resolve_link(const char *path, Target *target, GError **error) noexcept {
  char *resolved = realpath(path, nullptr);
  struct stat info;
  if (!resolved || stat(resolved, &info) != 0) {
    set_file_error(error, errno, path, "cannot follow the symbolic link");
    free(resolved);
    return false;
  }
  target->path = g_strdup(resolved);
  free(resolved);
  target->exists = true;
  target->mode = info.st_mode;
  return check_regular(info, path, error) && check_writable(target->path, path, error);
}

bool find_target(const char *path, Target *target, GError **error) noexcept {
  struct stat info;
  if (lstat(path, &info) != 0) {
    if (errno != ENOENT) {
      set_file_error(error, errno, path, "cannot examine");
      return false;
    }
    target->path = g_strdup(path);
    return true;
  }
  if (S_ISLNK(info.st_mode)) return resolve_link(path, target, error);
  target->path = g_strdup(path);
  target->exists = true;
  target->mode = info.st_mode;
  return check_regular(info, path, error) && check_writable(target->path, path, error);
}

bool write_all(int fd, const char *text, gsize length) noexcept {
  while (length > 0) {
    ssize_t written = write(fd, text, length < (gsize{1} << 30) ? length : gsize{1} << 30);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    text += written;
    length -= static_cast<gsize>(written);
  }
  return true;
}

// Fills the new file and closes it; each step's failure is reported with
// what the step was. Only a file that is whole and on the disk is renamed.
bool fill_temporary(int fd, const Target &target, const char *text, gsize length, const char *path,
                    GError **error) noexcept {
  const char *step = nullptr;
  if (target.exists && fchmod(fd, target.mode & 0777) != 0)
    step = "cannot set the permissions";
  else if (!write_all(fd, text, length))
    step = "cannot write";
  else if (fsync(fd) != 0)
    step = "cannot flush to disk";
  int failure = errno;
  if (close(fd) != 0 && errno != EINTR && !step) {
    step = "cannot close";
    failure = errno;
  }
  if (step) set_file_error(error, failure, path, step);
  return !step;
}

// The rename is only durable once the directory is on the disk too. The
// file has been replaced by then, so a failure here is not reported.
void sync_directory(const char *target) noexcept {
  char *directory = g_path_get_dirname(target);
  int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  g_free(directory);
}

bool replace(const Target &target, const char *text, gsize length, const char *path,
             GError **error) noexcept {
  char *temporary = g_strconcat(target.path, ".XXXXXX", nullptr);
  // 0666 less the umask for a new file, as fopen() would create it.
  int fd = g_mkstemp_full(temporary, O_WRONLY | O_CLOEXEC, 0666);
  bool replaced = false;
  if (fd < 0) {
    set_file_error(error, errno, path, "cannot create a temporary file");
  } else if (fill_temporary(fd, target, text, length, path, error)) {
    replaced = rename(temporary, target.path) == 0;
    if (!replaced) set_file_error(error, errno, path, "cannot replace");
  }
  if (fd >= 0 && !replaced) unlink(temporary);
  if (replaced) sync_directory(target.path);
  g_free(temporary);
  return replaced;
}

}  // namespace

extern "C" gboolean dendrel_save_file_full(DendrelNode *node, const char *path,
                                           GError **error) noexcept {
  if (!node || !path) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT,
                        !node ? "null node" : "null path");
    return FALSE;
  }
  if (node->parent) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_NOT_TOP,
                        "only the top node of a tree is saved");
    return FALSE;
  }
  // The file is examined before the text is built: a target that cannot
  // be replaced costs no serialization.
  Target target;
  bool saved = find_target(path, &target, error);
  if (saved) {
    gsize length = 0;
    char *text = dendrel::write::serialize(node, &length);
    saved = replace(target, text, length, path, error);
    g_free(text);
  }
  g_free(target.path);
  return saved;
}

namespace dendrel::write {

bool replace_file(const char *path, const char *text, gsize length, GError **error) noexcept {
  Target target;
  bool replaced = find_target(path, &target, error) && replace(target, text, length, path, error);
  g_free(target.path);
  return replaced;
}

}  // namespace dendrel::write
