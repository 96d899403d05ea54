/* Printing selected elements, shared by find and select. */
#include <errno.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tool.h"

/* Where results go: standard output, or the file that holds them while a
 * streamed document is still being read. */
static FILE *held;
static char *memory; /* for results held in memory: open_memstream()'s */
static size_t memory_size;
/* The messages of elements that could not be written, held with them. */
static GString *held_errors;

FILE *tool_output(void) { return held ? held : stdout; }

/* A temporary file, gone from the directory at once; where none can be
 * made, memory. */
gboolean tool_hold_output(void) {
  char *name = NULL;
  GError *error = NULL;
  int fd = g_file_open_tmp("dendrel-XXXXXX", &name, &error);
  if (fd >= 0) {
    g_unlink(name);
    held = fdopen(fd, "w+");
    if (!held) close(fd);
  }
  g_free(name);
  if (error) g_error_free(error);
  if (!held) held = open_memstream(&memory, &memory_size);
  if (held) {
    held_errors = g_string_new(NULL);
    return TRUE;
  }
  fprintf(stderr, "%s: cannot hold the results: %s\n", g_get_prgname(), g_strerror(errno));
  return FALSE;
}

int tool_release_output(gboolean keep, int status) {
  if (!held) return status;
  FILE *results = held;
  held = NULL;
  if (keep) fputs(held_errors->str, stderr);
  g_string_free(held_errors, TRUE);
  held_errors = NULL;
  gboolean failed = fflush(results) != 0 || ferror(results);
  if (!failed && keep && !memory) {
    rewind(results);
    char block[65536];
    size_t count;
    while ((count = fread(block, 1, sizeof block, results)) > 0)
      if (fwrite(block, 1, count, stdout) != count) break;
    failed = ferror(results);
  }
  int saved = errno;
  fclose(results);
  if (memory) {
    if (!failed && keep) fwrite(memory, 1, memory_size, stdout);
    free(memory);
    memory = NULL;
  }
  if (!failed) return status;
  fprintf(stderr, "%s: cannot hold the results: %s\n", g_get_prgname(), g_strerror(saved));
  return TOOL_EXIT_TROUBLE;
}

void tool_print_where(const char *file, const DendrelNode *node) {
  if (!file) return;
  gsize line = 0, column = 0;
  dendrel_get_position(node, &line, &column);
  fprintf(tool_output(), "%s:%" G_GSIZE_FORMAT ":%" G_GSIZE_FORMAT ": ", tool_display_name(file),
          line, column);
}

/* Each element is written as a top of its own by the checked writer, with
 * the namespace declarations it needs, for a reader of whole text runs (the
 * commands read in whole runs), and ends in a line feed. */
int tool_print_element_scoped(DendrelNode *node, const char *const *scope, const char *where) {
  GError *error = NULL;
  gsize length = 0;
  char *text =
      dendrel_write_string_scoped(node, scope, DENDREL_WRITE_TEXT_RUNS, 2, &length, &error);
  if (!text) {
    int status = tool_exit_status(error);
    if (held_errors)
      g_string_append_printf(held_errors, "%s\n", error->message);
    else
      tool_report(error);
    g_error_free(error);
    return status;
  }
  FILE *out = tool_output();
  tool_print_where(where, node);
  fwrite(text, 1, length, out);
  if (length == 0 || text[length - 1] != '\n') putc('\n', out);
  g_free(text);
  return TOOL_EXIT_OK;
}

int tool_print_element(DendrelNode *node, const char *where) {
  return tool_print_element_scoped(node, NULL, where);
}

guint tool_print_elements(GList *elements, gboolean count, const char *where, int *status) {
  guint found = 0;
  for (GList *link = elements; link; link = link->next) {
    ++found;
    if (count) continue;
    int written = tool_print_element(link->data, where);
    *status = MAX(*status, written);
  }
  return found;
}
