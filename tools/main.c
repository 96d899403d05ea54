/*
 * dendrel: read, check, search and reformat XML documents with libdendrel.
 */
#include <locale.h>
#include <stdio.h>
#include <string.h>

#include "tool.h"

/* Picks the command named on the command line and runs it, its return value becoming the exit
   status of the process. main sends a first argument without a leading '-' straight to
   run_command, and otherwise lets run_program parse the program's own options first. Both ways
   hand on an argv that begins with the command's name, which run_command looks up in the table of
   ToolCommand entries. */
typedef struct {
  const char *name;
  int (*run)(int argc, char **argv);
} ToolCommand;

/* An entry here is what makes a command reachable. The list in program_description is separate
   text and has to be changed along with it. */
static const ToolCommand commands[] = {
    {"format", tool_format},
    {"edit", tool_edit},
    {"find", tool_find},
    {"select", tool_select},
    {"check", tool_check},
    {"stats", tool_stats},
};

static const char program_description[] =
    "Commands:\n"
    "  format   Write a document back in the library's indented layout, checked\n"
    "           to read back as the same tree; says what the tree does not keep\n"
    "  edit     Change values, texts, names and elements of a document, every\n"
    "           other byte kept: dendrel edit [-i | -o OUT] FILE ACTION...\n"
    "  check    Check that documents are well-formed\n"
    "  find     Print the elements of a given name\n"
    "  select   Print what an XPath expression selects or computes\n"
    "  stats    Count elements, depth, attributes, text and names\n"
    "\n"
    "Run 'dendrel COMMAND --help' for the options of a command.\n"
    "format, find and select read text in whole runs (references, CDATA\n"
    "sections and comments do not cut it) and print with the checked writer;\n"
    "find and select --where give FILE:LINE:COLUMN: of each element.\n"
    "check, stats, find and select read documents as a stream (select when a\n"
    "start tag decides its path), holding the open path and the element at\n"
    "hand; find and select print once the document is found well-formed.\n"
    "--progress shows bytes read, rate and time left (format too).\n"
    "What a tree keeps of a document is said in dendrel.h, under \"What a tree\n"
    "keeps\"; 'dendrel format' says what a document lost.\n"
    "\n"
    "Exit status: 0 success, 1 a rejected document or no match, 2 a usage or\n"
    "I/O error.";

static const ToolCommand *find_command(const char *name) {
  for (gsize i = 0; i < G_N_ELEMENTS(commands); ++i)
    if (strcmp(commands[i].name, name) == 0) return &commands[i];
  return NULL;
}

static int run_command(int argc, char **argv) {
  const ToolCommand *command = find_command(argv[0]);
  if (!command) {
    /* main can arrive here without run_program having set a name, and tool_usage_error prints the
       program name in its message and its --help hint. */
    g_set_prgname("dendrel");
    return tool_usage_error("unknown command '%s'", argv[0]);
  }
  /* With the command in the name, messages begin with "dendrel format:" and the hint reads
     "dendrel format --help". GLib keeps its own copy, so the string can be freed at once. */
  char *prgname = g_strconcat("dendrel ", command->name, NULL);
  g_set_prgname(prgname);
  g_free(prgname);
  return command->run(argc, argv);
}

/* The program's own options come before the command; parsing stops at the
 * first argument that is not an option, the command's name. */
static int run_program(int argc, char **argv) {
  g_set_prgname("dendrel");
  GOptionContext *context = g_option_context_new("COMMAND [ARGUMENT…]");
  /* Without this, an option meant for a command, such as --compact, would be looked up among the
     program's own and rejected as unknown. */
  g_option_context_set_strict_posix(context, TRUE);
  g_option_context_set_summary(context, "Read, check, search and reformat XML documents.");
  g_option_context_set_description(context, program_description);
  gboolean version = FALSE;
  const GOptionEntry entries[] = {
      {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Show the version and exit", NULL},
      G_OPTION_ENTRY_NULL};
  g_option_context_add_main_entries(context, entries, NULL);
  GError *error = NULL;
  gboolean parsed = g_option_context_parse(context, &argc, &argv, &error);
  g_option_context_free(context);
  if (!parsed) {
    int status = tool_usage_error("%s", error->message);
    g_error_free(error);
    return status;
  }
  /* Tested before the number of arguments, so that --version works without a command. */
  if (version) {
    tool_print_version();
    return tool_finish_output(TOOL_EXIT_OK);
  }
  if (argc < 2) return tool_usage_error("no command given");
  return run_command(argc - 1, argv + 1);
}

int main(int argc, char **argv) {
  setlocale(LC_ALL, "");
  /* An empty first argument also goes to run_command and is reported as unknown. With no arguments
     at all, run_program gives the "no command given" error. */
  if (argc > 1 && argv[1][0] != '-') return run_command(argc - 1, argv + 1);
  return run_program(argc, argv);
}
