/* Printing selected elements, shared by find and select. */
#include <stdio.h>
#include <string.h>

#include "tool.h"

const char *tool_display_name(const char *file) { return strcmp(file, "-") == 0 ? "<stdin>" : file; }

void tool_print_where(const char *file, const DendrelNode *node) {
  if (!file) return;
  gsize line = 0, column = 0;
  dendrel_get_position(node, &line, &column);
  printf("%s:%" G_GSIZE_FORMAT ":%" G_GSIZE_FORMAT ": ", tool_display_name(file), line, column);
}

/* A nested element's text begins with the line feed that would end its
 * parent's line; each match is printed as its own lines instead. */
void tool_print_element(DendrelNode *node, const char *where) {
  char *text = dendrel_get_xml(node);
  const char *start = text[0] == '\n' ? text + 1 : text;
  gsize length = strlen(start);
  tool_print_where(where, node);
  fwrite(start, 1, length, stdout);
  if (length == 0 || start[length - 1] != '\n') putchar('\n');
  g_free(text);
}
