/* Option parsing and usage errors shared by every command. */
#include <stdarg.h>
#include <stdio.h>

#include "tool.h"

/* Gives the commands one way to parse options and to report misuse. tool_parse_options adds
   --version to a command's own entries, reports errors through tool_usage_error, and tells its
   caller whether to run, stop successfully or fail. Messages carry the GLib program name, so that
   must be set beforehand. */
int tool_usage_error(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char *message = g_strdup_vprintf(format, arguments);
  va_end(arguments);
  const char *program = g_get_prgname();
  fprintf(stderr, "%s: %s (see '%s --help')\n", program, message, program);
  g_free(message);
  return TOOL_EXIT_TROUBLE;
}

void tool_print_version(void) {
  printf("dendrel %d.%d.%d\n", DENDREL_VERSION_MAJOR, DENDREL_VERSION_MINOR, DENDREL_VERSION_MICRO);
}

ToolOptionsResult tool_parse_options(const char *parameters, const char *summary,
                                     const GOptionEntry *entries, int *argc, char ***argv) {
  gboolean version = FALSE;
  const GOptionEntry version_entries[] = {
      {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Show the version and exit", NULL},
      G_OPTION_ENTRY_NULL};
  GOptionContext *context = g_option_context_new(parameters);
  g_option_context_set_summary(context, summary);
  g_option_context_add_main_entries(context, entries, NULL);
  g_option_context_add_main_entries(context, version_entries, NULL);
  GError *error = NULL;
  /* The caller's argc and argv are changed in place: recognised options are removed, leaving the
     name and the positional arguments for the caller to count. */
  gboolean parsed = g_option_context_parse(context, argc, argv, &error);
  g_option_context_free(context);
  if (!parsed) {
    tool_usage_error("%s", error->message);
    g_error_free(error);
    return TOOL_OPTIONS_FAILED;
  }
  if (version) {
    tool_print_version();
    tool_finish_output(TOOL_EXIT_OK);
    return TOOL_OPTIONS_DONE;
  }
  return TOOL_OPTIONS_RUN;
}
