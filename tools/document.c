/* Reading a document from a file or standard input, and reporting errors. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "tool.h"

static const char stdin_name[] = "<stdin>";

/* Standard input may be a pipe of unknown length: read until end of file,
 * doubling the buffer, so a document of any size arrives whole. */
static char *read_all(int fd, gsize *length, GError **error) {
  gsize capacity = 64 * 1024, size = 0;
  char *data = g_malloc(capacity);
  for (;;) {
    if (size == capacity) data = g_realloc(data, capacity *= 2);
    gsize wanted = MIN(capacity - size, (gsize)G_MAXSSIZE);
    ssize_t count = read(fd, data + size, wanted);
    if (count == 0) break;
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      int saved = errno;
      g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved), "%s: %s", stdin_name,
                  g_strerror(saved));
      g_free(data);
      return NULL;
    }
    size += (gsize)count;
  }
  *length = size;
  return data;
}

static DendrelNode *read_standard_input(DendrelParseFlags flags, DendrelLosses *losses,
                                        GError **error) {
  gsize length = 0;
  char *data = read_all(STDIN_FILENO, &length, error);
  if (!data) return NULL;
  DendrelNode *root = dendrel_parse_data_counted(data, (gssize)length, flags, losses, error);
  g_free(data);
  if (!root) g_prefix_error(error, "%s:", stdin_name);
  return root;
}

DendrelNode *tool_read_or_report(const char *file, DendrelParseFlags flags, DendrelLosses *losses,
                                 int *status) {
  GError *error = NULL;
  DendrelNode *root = strcmp(file, "-") == 0
                          ? read_standard_input(flags, losses, &error)
                          : dendrel_load_file_counted(file, flags, losses, &error);
  if (root) return root;
  *status = tool_report(error);
  g_error_free(error);
  return NULL;
}

DendrelReader *tool_open_reader(const char *file, DendrelParseFlags flags, int *status) {
  GError *error = NULL;
  DendrelReader *reader = strcmp(file, "-") == 0
                              ? dendrel_reader_new_fd(STDIN_FILENO, flags, &error)
                              : dendrel_reader_new_file(file, flags, &error);
  if (reader) return reader;
  *status = tool_report(error);
  g_error_free(error);
  return NULL;
}

DendrelReaderEvent tool_next_event(DendrelReader *reader, const char *file, int *status) {
  GError *error = NULL;
  DendrelReaderEvent event = dendrel_reader_next(reader, &error);
  if (event != DENDREL_READER_ERROR) return event;
  /* A file's errors name it already; those of standard input are named as
   * when it is read whole. */
  if (strcmp(file, "-") == 0) g_prefix_error(&error, "%s:", stdin_name);
  *status = tool_report(error);
  g_error_free(error);
  return event;
}

DendrelParseFlags tool_reading_flags(gboolean no_ns, gboolean where) {
  DendrelParseFlags flags = DENDREL_PARSE_TEXT_RUNS;
  if (no_ns) flags |= DENDREL_PARSE_NO_NS;
  if (where) flags |= DENDREL_PARSE_POSITIONS;
  return flags;
}

const char *tool_display_name(const char *file) {
  return strcmp(file, "-") == 0 ? stdin_name : file;
}

int tool_exit_status(const GError *error) {
  if (error->domain != DENDREL_ERROR) return TOOL_EXIT_TROUBLE;
  switch (error->code) {
    case DENDREL_ERROR_INVALID_ARGUMENT:
    case DENDREL_ERROR_NOT_TOP:
    case DENDREL_ERROR_FAILED:
    case DENDREL_ERROR_PATH:
      return TOOL_EXIT_TROUBLE;
    default:
      return TOOL_EXIT_REJECTED;
  }
}

int tool_report(const GError *error) {
  fprintf(stderr, "%s\n", error->message);
  return tool_exit_status(error);
}

int tool_finish_output(int status) {
  if (fflush(stdout) == 0 && !ferror(stdout)) return status;
  fprintf(stderr, "%s: standard output: %s\n", g_get_prgname(), g_strerror(errno));
  return TOOL_EXIT_TROUBLE;
}
