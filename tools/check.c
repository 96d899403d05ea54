/* dendrel check: report every file that is not a well-formed document. */
#include <stdio.h>

#include "tool.h"

/* Streamed: the top element is skipped at its start tag, so that nothing is
 * built and a document of any size is checked in the memory of one piece
 * of input. */
static int check_file(const char *file, DendrelParseFlags flags) {
  int status = TOOL_EXIT_OK;
  DendrelReader *reader = tool_open_reader(file, flags, &status);
  if (!reader) return status;
  DendrelReaderEvent event;
  while ((event = tool_next_event(reader, file, &status)) > 0)
    if (event == DENDREL_READER_START) dendrel_reader_skip(reader);
  dendrel_reader_free(reader);
  return status;
}

int tool_check(int argc, char **argv) {
  gboolean no_ns = FALSE;
  const GOptionEntry entries[] = {
      {"no-ns", 0, 0, G_OPTION_ARG_NONE, &no_ns,
       "Check without namespace processing (unbound prefixes pass)", NULL},
      TOOL_PROGRESS_ENTRIES,
      G_OPTION_ENTRY_NULL};
  ToolOptionsResult parsed =
      tool_parse_options("FILE…",
                         "Check that each FILE (- for standard input) is a well-formed document.\n"
                         "Each rejected file gets one line on standard error:\n"
                         "FILE:LINE:COLUMN: message, or FILE: message when it cannot be read.\n"
                         "Documents are read as a stream, building nothing: any size checks in\n"
                         "the memory of a few pieces of input.",
                         entries, &argc, &argv);
  if (parsed != TOOL_OPTIONS_RUN)
    return parsed == TOOL_OPTIONS_DONE ? TOOL_EXIT_OK : TOOL_EXIT_TROUBLE;
  if (argc < 2) return tool_usage_error("expected at least one FILE");
  DendrelParseFlags flags = no_ns ? DENDREL_PARSE_NO_NS : DENDREL_PARSE_DEFAULT;
  int status = TOOL_EXIT_OK;
  for (int i = 1; i < argc; ++i) {
    int file_status = check_file(argv[i], flags);
    status = MAX(status, file_status);
  }
  return status;
}
