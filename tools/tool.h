/*
 * Shared pieces of the dendrel command-line program: option parsing, reading
 * a document, reporting and exit statuses. Every command is built on the
 * library's public interface alone.
 */
#ifndef DENDREL_TOOL_H
#define DENDREL_TOOL_H

#include <dendrel.h>
#include <stdio.h>

enum {
  TOOL_EXIT_OK = 0,
  TOOL_EXIT_REJECTED = 1, /* a rejected document, or nothing matched */
  TOOL_EXIT_TROUBLE = 2   /* a usage error, or a file that cannot be used */
};

typedef enum { TOOL_OPTIONS_RUN, TOOL_OPTIONS_DONE, TOOL_OPTIONS_FAILED } ToolOptionsResult;

/* Parses the options of one command, adding --version to its entries. With
 * --version the version is printed and TOOL_OPTIONS_DONE returned; a usage
 * error is reported on one line of standard error. --help is printed and
 * ends the process with status 0 (GLib's own behaviour). */
ToolOptionsResult tool_parse_options(const char *parameters, const char *summary,
                                     const GOptionEntry *entries, int *argc, char ***argv);

/* Prints "dendrel VERSION" on standard output. */
void tool_print_version(void);

/* Reports a usage error of the running command on one line of standard
 * error and returns TOOL_EXIT_TROUBLE. */
int tool_usage_error(const char *format, ...) G_GNUC_PRINTF(1, 2);

/* Reads and parses a whole document from a file, or from standard input when
 * file is "-", and returns its tree, which the caller releases. When the file
 * cannot be read or the document is rejected, the error goes on one line of
 * standard error (beginning with the file's name), *status is set to the
 * exit status it stands for, and null is returned. losses, when not null,
 * receives the counts of what the document holds that the tree does not
 * keep. */
DendrelNode *tool_read_or_report(const char *file, DendrelParseFlags flags, DendrelLosses *losses,
                                 int *status);

/* Whether the commands show the progress of their read on standard error: --progress always, --no-progress never, neither for
 * inputs above 64 MB, or of unknown size, when standard error is a
 * terminal. Set by TOOL_PROGRESS_ENTRIES. */
extern gboolean tool_progress_on, tool_progress_off;

/* The options --progress and --no-progress, for a command's entries. */
#define TOOL_PROGRESS_ENTRIES                                                                 \
  {"progress", 0, 0, G_OPTION_ARG_NONE, &tool_progress_on,                                    \
   "Show bytes read, rate and time left on standard error", NULL},                            \
  {                                                                                           \
    "no-progress", 0, 0, G_OPTION_ARG_NONE, &tool_progress_off,                               \
        "Never show progress (shown by default for inputs above 64 MB when standard error is " \
        "a terminal)",                                                                        \
        NULL                                                                                  \
  }

/* As tool_read_or_report(), showing the progress of the read as the
 * commands that stream show theirs (see tool_progress_on). */
DendrelNode *tool_load_with_progress(const char *file, DendrelParseFlags flags,
                                     DendrelLosses *losses, int *status);

/* Opens a pull reader of file, or of standard input when file is "-". When
 * the file cannot be opened, the error goes to standard error as
 * tool_read_or_report() reports it, *status is set and null returned. */
DendrelReader *tool_open_reader(const char *file, DendrelParseFlags flags, int *status);

/* The reader's next event; a refused document or a failed read is
 * reported as tool_read_or_report() reports it, with *status set. */
DendrelReaderEvent tool_next_event(DendrelReader *reader, const char *file, int *status);

/* How the commands read: whole text runs, plain mode with no_ns, positions
 * with where. */
DendrelParseFlags tool_reading_flags(gboolean no_ns, gboolean where);

/* The name a file is reported under: <stdin> for "-". */
const char *tool_display_name(const char *file);

/* Prints the error's message on one line of standard error and returns the
 * exit status it stands for. */
int tool_report(const GError *error);

/* The exit status an error stands for. */
int tool_exit_status(const GError *error);

/* Flushes standard output; a failed write is reported and gives
 * TOOL_EXIT_TROUBLE, otherwise status is returned. */
int tool_finish_output(int status);


/* With file not null, prints "FILE:LINE:COLUMN: " for where node's start tag
 * begins (0:0 for a node read without positions). */
void tool_print_where(const char *file, const DendrelNode *node);

/* Prints node as the checked writer writes it, on lines of its own ending in
 * a line feed; with where not null, its first line begins with
 * tool_print_where(). A node that cannot be written is reported instead;
 * returns the exit status. */
int tool_print_element(DendrelNode *node, const char *where);

/* Prints each element of the list (none with count); returns how many it
 * holds. *status gets the worst exit status of the elements written. */
guint tool_print_elements(GList *elements, gboolean count, const char *where, int *status);

/* As tool_print_element(), with the declarations of scope, from
 * dendrel_reader_get_scope(), around node (see
 * dendrel_write_string_scoped()). */
int tool_print_element_scoped(DendrelNode *node, const char *const *scope, const char *where);

/* Where results are printed: standard output, or while they are held the
 * file that holds them. */
FILE *tool_output(void);

/* A streamed command prints what it finds as the document is read, and
 * the document may still be refused at its end: its results are held
 * (in a temporary file) until then, so that a refused document prints
 * none, as when it is read whole. FALSE, reported, when they cannot be. */
gboolean tool_hold_output(void);

/* Ends holding: with keep the results go to standard output, else they
 * are dropped. Returns status, or TOOL_EXIT_TROUBLE, reported, when they
 * could not be held. */
int tool_release_output(gboolean keep, int status);

int tool_format(int argc, char **argv);
int tool_edit(int argc, char **argv);
int tool_find(int argc, char **argv);
int tool_check(int argc, char **argv);
int tool_stats(int argc, char **argv);
int tool_select(int argc, char **argv);

#endif
