/* Reading a document from a file or standard input, and reporting errors. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tool.h"

/* Gets documents from files or standard input, either as a whole tree or as a stream of events,
   and turns a failure into one line on standard error and an exit status. Whole reads go through
   tool_read_or_report() or tool_load_with_progress(); streams go through tool_open_reader() and
   then tool_next_event() until the event is no longer positive. Both ways share the static
   progress state, which start_progress() sets up for one document and show_bytes() draws from. A
   null tree or reader means that the error is already reported and freed and that *status is set. */
static const char stdin_name[] = "<stdin>";

static void show_bytes(guint64 read, gboolean final);
static gboolean progress_shown(void);

/* Standard input may be a pipe of unknown length: read until end of file,
 * doubling the buffer, so a document of any size arrives whole. A pipe
 * longer than the memory to be had is an error, not an abort. */
static char *read_all(int fd, gsize *length, GError **error) {
  /* A 100,000-byte input fills the first 65,536 bytes, doubles the buffer once to 131,072 and ends
     with size 100,000. */
  gsize capacity = 64 * 1024, size = 0;
  char *data = g_malloc(capacity);
  for (;;) {
    if (size == capacity) {
      /* A doubling that wraps round counts as out of memory too. A failed g_try_realloc() leaves
         the old block allocated, so the result goes to a second pointer and data can still be
         freed. */
      char *more = capacity * 2 > capacity ? g_try_realloc(data, capacity * 2) : NULL;
      if (!more) {
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_NOMEM, "%s: %s", stdin_name,
                    g_strerror(ENOMEM));
        g_free(data);
        return NULL;
      }
      data = more;
      capacity *= 2;
    }
    /* read() returns a signed count, so one request must not exceed G_MAXSSIZE. */
    gsize wanted = MIN(capacity - size, (gsize)G_MAXSSIZE);
    ssize_t count = read(fd, data + size, wanted);
    if (count == 0) break;
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      /* Saved at once, since the calls that build the message may change errno. */
      int saved = errno;
      g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(saved), "%s: %s", stdin_name,
                  g_strerror(saved));
      g_free(data);
      return NULL;
    }
    size += (gsize)count;
    if (progress_shown()) show_bytes(size, FALSE);
  }
  *length = size;
  /* No zero byte ends the data, so it is usable only together with *length. Empty input gives a
     buffer of length 0, not null. */
  return data;
}

static DendrelNode *read_standard_input(DendrelParseFlags flags, DendrelLosses *losses,
                                        GError **error) {
  gsize length = 0;
  char *data = read_all(STDIN_FILENO, &length, error);
  if (!data) return NULL;
  DendrelNode *root = dendrel_parse_data_counted(data, (gssize)length, flags, losses, error);
  g_free(data);
  /* read_all() names the input in its own messages, so only parse errors get the prefix. It has no
     space after the colon because LINE:COLUMN follows. */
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

/* On wins when both are set; with neither, start_progress() decides by the terminal and the size. */
gboolean tool_progress_on = FALSE, tool_progress_off = FALSE;

/* The progress display of the one document being read: on standard error,
 * at most five times a second. */
static struct {
  gboolean shown;
  const char *name;
  guint64 total; /* 0 when the size is unknown (a pipe) */
  /* Both in microseconds of the monotonic clock. */
  gint64 started, last;
  guint64 events;
} progress;

static void start_progress(const char *file) {
  struct stat info;
  int fd = strcmp(file, "-") == 0 ? STDIN_FILENO : -1;
  /* Only a regular file has a size to measure against. Standard input is examined by its
     descriptor, so a redirected file gets a total as well. */
  gboolean known = fd >= 0 ? fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
                           : stat(file, &info) == 0 && S_ISREG(info.st_mode);
  progress.total = known ? (guint64)info.st_size : 0;
  progress.name = tool_display_name(file);
  progress.started = progress.last = g_get_monotonic_time();
  progress.events = 0;
  /* Unasked, the display needs a terminal and either an unknown size or more than 64 MiB: a file
     of 100 MiB is shown, one of 10 MiB is not. */
  progress.shown = tool_progress_on ||
                   (!tool_progress_off && isatty(STDERR_FILENO) &&
                    (!known || progress.total > ((guint64)64 << 20)));
}

static gboolean progress_shown(void) { return progress.shown; }

static void show_bytes(guint64 bytes, gboolean final) {
  if (!progress.shown) return;
  gint64 now = g_get_monotonic_time();
  /* A final call must get past the time limit, as it is the one that erases the line. */
  if (!final && now - progress.last < 200000) return;
  progress.last = now;
  double read = (double)bytes / 1048576.0;
  double seconds = (double)(now - progress.started) / 1e6;
  double rate = seconds > 0 ? read / seconds : 0;
  if (progress.total) {
    double total = (double)progress.total / 1048576.0;
    /* 50 of 200 MB read in 5 s is 10 MB/s, which leaves 15 s. The tests for zero guard the
       divisions in the first instant. */
    double left = rate > 0 ? (total - read) / rate : 0;
    fprintf(stderr, "\r\033[K%s: %.1f of %.1f MB (%.0f%%), %.1f MB/s, %.0f s left", progress.name,
            read, total, total > 0 ? 100.0 * read / total : 100.0, rate, left > 0 ? left : 0);
  } else {
    fprintf(stderr, "\r\033[K%s: %.1f MB, %.1f MB/s", progress.name, read, rate);
  }
  if (final) fputs("\r\033[K", stderr);
  fflush(stderr);
}

static void show_progress(DendrelReader *reader, gboolean final) {
  show_bytes(dendrel_reader_get_bytes_read(reader), final);
}

/* Called by the loaders; the parse of standard input, read first, is
 * shown against what was read. */
static void on_load_progress(guint64 done, guint64 total, gpointer user_data) {
  (void)user_data;
  progress.total = total;
  show_bytes(done, done == total);
}

DendrelNode *tool_load_with_progress(const char *file, DendrelParseFlags flags,
                                     DendrelLosses *losses, int *status) {
  start_progress(file);
  if (!progress.shown) return tool_read_or_report(file, flags, losses, status);
  GError *error = NULL;
  DendrelNode *root = NULL;
  if (strcmp(file, "-") == 0) {
    gsize length = 0;
    char *data = read_all(STDIN_FILENO, &length, &error);
    if (data) {
      root = dendrel_parse_data_progress(data, (gssize)length, flags, losses, on_load_progress,
                                         NULL, &error);
      g_free(data);
      if (!root) g_prefix_error(&error, "%s:", stdin_name);
    }
  } else {
    root = dendrel_load_file_progress(file, flags, losses, on_load_progress, NULL, &error);
  }
  if (root) return root;
  /* A failed load may stop before on_load_progress() sees done reach total, so the display is
     erased here, ahead of the error line. */
  show_bytes(0, TRUE);
  *status = tool_report(error);
  g_error_free(error);
  return NULL;
}

DendrelReader *tool_open_reader(const char *file, DendrelParseFlags flags, int *status) {
  GError *error = NULL;
  DendrelReader *reader = strcmp(file, "-") == 0
                              ? dendrel_reader_new_fd(STDIN_FILENO, flags, &error)
                              : dendrel_reader_new_file(file, flags, &error);
  /* Started anew for each document opened, which resets the clock and the event count when a
     command reads several files. */
  if (reader) start_progress(file);
  if (reader) return reader;
  *status = tool_report(error);
  g_error_free(error);
  return NULL;
}

DendrelReaderEvent tool_next_event(DendrelReader *reader, const char *file, int *status) {
  GError *error = NULL;
  DendrelReaderEvent event = dendrel_reader_next(reader, &error);
  /* The clock is looked at every 4096 events only. */
  if (progress.shown && (event <= 0 || ++progress.events % 4096 == 0))
    show_progress(reader, event <= 0);
  if (event != DENDREL_READER_ERROR) return event;
  /* A file's errors name it already; those of standard input are named as
   * when it is read whole. */
  if (strcmp(file, "-") == 0) g_prefix_error(&error, "%s:", stdin_name);
  *status = tool_report(error);
  g_error_free(error);
  return event;
}

DendrelParseFlags tool_reading_flags(gboolean no_ns, gboolean where) {
  /* Set for every caller; flags for one command are added by that command, as tool_edit() does. */
  DendrelParseFlags flags = DENDREL_PARSE_TEXT_RUNS;
  if (no_ns) flags |= DENDREL_PARSE_NO_NS;
  if (where) flags |= DENDREL_PARSE_POSITIONS;
  return flags;
}

const char *tool_display_name(const char *file) {
  return strcmp(file, "-") == 0 ? stdin_name : file;
}

int tool_exit_status(const GError *error) {
  /* Errors from elsewhere, such as the G_FILE_ERROR of read_all(), say nothing about the
     document's form. A library code not listed below counts as a rejected document, so a new code
     of another sort must be added to the list. */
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

/* The error stays the caller's to free. */
int tool_report(const GError *error) {
  fprintf(stderr, "%s\n", error->message);
  return tool_exit_status(error);
}

int tool_finish_output(int status) {
  /* Output may sit in the buffer until this flush, so a full disk can show up only here; ferror()
     also catches a write that failed earlier. */
  if (fflush(stdout) == 0 && !ferror(stdout)) return status;
  fprintf(stderr, "%s: standard output: %s\n", g_get_prgname(), g_strerror(errno));
  return TOOL_EXIT_TROUBLE;
}
