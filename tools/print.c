/* Printing selected elements, shared by find and select. */
#include <stdio.h>
#include <string.h>

#include "tool.h"

void tool_print_where(const char *file, const DendrelNode *node) {
  if (!file) return;
  gsize line = 0, column = 0;
  dendrel_get_position(node, &line, &column);
  printf("%s:%" G_GSIZE_FORMAT ":%" G_GSIZE_FORMAT ": ", tool_display_name(file), line, column);
}

/* Each element is written as a top of its own by the checked writer, with
 * the namespace declarations it needs, for a reader of whole text runs (the
 * commands read in whole runs), and ends in a line feed. */
int tool_print_element(DendrelNode *node, const char *where) {
  GError *error = NULL;
  gsize length = 0;
  char *text = dendrel_write_string(node, DENDREL_WRITE_TEXT_RUNS, 2, &length, &error);
  if (!text) {
    int status = tool_report(error);
    g_error_free(error);
    return status;
  }
  tool_print_where(where, node);
  fwrite(text, 1, length, stdout);
  if (length == 0 || text[length - 1] != '\n') putchar('\n');
  g_free(text);
  return TOOL_EXIT_OK;
}
