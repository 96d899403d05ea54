/* dendrel select: print what a path expression selects, or what it computes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tool.h"

typedef struct {
  gboolean no_ns;
  gboolean count;
  gboolean where;
  char **namespaces; /* -N PREFIX=URI, as given */
  gboolean verbose;
} SelectOptions;

/* The library's "POSITION: description", then the expression with a caret
 * under the character in question. */
static int report_fault(const char *expression, const GError *error) {
  char *end = NULL;
  gsize position = (gsize)strtoul(error->message, &end, 10);
  const char *description = end && end[0] == ':' && end[1] == ' ' ? end + 2 : error->message;
  GString *caret = g_string_new(NULL);
  GString *shown = g_string_new(NULL);
  gsize character = 1;
  for (const char *at = expression; *at; ++at) {
    gboolean starts = ((unsigned char)*at & 0xC0) != 0x80;
    char shown_byte = *at == '\n' || *at == '\r' ? ' ' : *at;
    g_string_append_c(shown, shown_byte);
    if (starts && character++ < position) g_string_append_c(caret, *at == '\t' ? '\t' : ' ');
  }
  fprintf(stderr, "%s: malformed path: %" G_GSIZE_FORMAT ": %s\n  %s\n  %s^\n", g_get_prgname(),
          position, description, shown->str, caret->str);
  g_string_free(caret, TRUE);
  g_string_free(shown, TRUE);
  return TOOL_EXIT_TROUBLE;
}

/* -N PREFIX=URI ... as the library's NULL-terminated prefix, URI array;
 * null with a usage error for one without '='. */
static char **bindings_of(char **given) {
  guint count = given ? g_strv_length(given) : 0;
  char **bindings = g_new0(char *, 2 * (gsize)count + 1);
  for (guint i = 0; i < count; ++i) {
    const char *equals = strchr(given[i], '=');
    if (!equals || equals == given[i]) {
      tool_usage_error("-N takes PREFIX=URI, not '%s'", given[i]);
      g_strfreev(bindings);
      return NULL;
    }
    bindings[2 * i] = g_strndup(given[i], (gsize)(equals - given[i]));
    bindings[2 * i + 1] = g_strdup(equals + 1);
  }
  return bindings;
}

/* Prints the elements; returns how many. *status gets the worst exit
 * status of the elements written. */
static guint print_elements(GList *elements, gboolean count, const char *where, int *status) {
  guint printed = 0;
  for (GList *link = elements; link; link = link->next) {
    ++printed;
    if (count) continue;
    int written = tool_print_element(link->data, where);
    *status = MAX(*status, written);
  }
  return printed;
}

static guint print_values(GList *values, GList *owners, gboolean count, const char *where) {
  guint printed = 0;
  for (GList *link = values, *owner = owners; link; link = link->next, owner = owner->next) {
    ++printed;
    if (count) continue;
    tool_print_where(where, owner->data);
    printf("%s\n", (const char *)link->data);
  }
  return printed;
}

static int select_from(const DendrelPath *path, const char *expression, DendrelNode *root,
                       const SelectOptions *options, const char *file) {
  GError *error = NULL;
  if (!dendrel_path_check(path, root, &error)) {
    int status = report_fault(expression, error);
    g_error_free(error);
    return status;
  }
  const char *where = options->where ? file : NULL;
  DendrelPathResult kind = dendrel_path_result(path);
  if (kind >= DENDREL_PATH_STRING) {
    char *value = dendrel_path_string(path, root);
    printf("%s\n", value);
    g_free(value);
    return tool_finish_output(TOOL_EXIT_OK);
  }
  int written = TOOL_EXIT_OK;
  guint printed = 0;
  if (kind != DENDREL_PATH_VALUES) {
    GList *elements = dendrel_path_select(path, root);
    printed += print_elements(elements, options->count, where, &written);
    g_list_free(elements);
  }
  if (kind != DENDREL_PATH_ELEMENTS) {
    GList *values = dendrel_path_select_values(path, root);
    GList *owners = dendrel_path_select_value_elements(path, root);
    printed += print_values(values, owners, options->count, where);
    g_list_free(values);
    g_list_free(owners);
  }
  if (options->count) printf("%u\n", printed);
  return tool_finish_output(printed ? written : TOOL_EXIT_REJECTED);
}

/* select --count of elements, with a path that the reader's filter decides
 * at each start tag: they are counted as they come and released, so that
 * only the open path and the current one are held. FALSE, with nothing
 * read, for a path that needs the whole tree. */
static gboolean count_streamed(const char *file, const char *expression,
                               const SelectOptions *options, int *status) {
  if (strcmp(file, "-") != 0 && !g_file_test(file, G_FILE_TEST_IS_REGULAR)) return FALSE;
  DendrelParseFlags flags = tool_reading_flags(options->no_ns, options->where);
  DendrelReader *reader = dendrel_reader_new_data("", 0, flags, NULL);
  GError *why = NULL;
  gboolean decidable = dendrel_reader_set_filter(reader, expression, &why);
  dendrel_reader_free(reader);
  if (!decidable) {
    /* The message is "1: reason"; the reason alone is said. */
    const char *reason = strchr(why->message, ' ');
    if (options->verbose)
      fprintf(stderr, "%s: reading the whole document: %s\n", g_get_prgname(),
              reason ? reason + 1 : why->message);
    g_error_free(why);
    return FALSE;
  }
  reader = tool_open_reader(file, flags, status);
  if (!reader) return TRUE;
  dendrel_reader_set_filter(reader, expression, NULL);
  guint printed = 0;
  DendrelReaderEvent event;
  while ((event = tool_next_event(reader, file, status)) > 0) {
    if (event == DENDREL_READER_START) {
      ++printed;
    } else if (!dendrel_reader_node(reader)->parent) {
      dendrel_free_tree(dendrel_reader_take(reader));
    }
  }
  dendrel_reader_free(reader);
  if (event == DENDREL_READER_ERROR) return TRUE;
  printf("%u\n", printed);
  *status = tool_finish_output(printed ? TOOL_EXIT_OK : TOOL_EXIT_REJECTED);
  return TRUE;
}

static int run_select(const char *file, const char *expression, const SelectOptions *options) {
  char **bindings = NULL;
  if (options->namespaces && !(bindings = bindings_of(options->namespaces)))
    return TOOL_EXIT_TROUBLE;
  GError *error = NULL;
  DendrelPath *path =
      bindings ? dendrel_path_new_with_namespaces(expression, (const char *const *)bindings, &error)
               : dendrel_path_new(expression, &error);
  g_strfreev(bindings);
  if (!path) {
    int status = report_fault(expression, error);
    g_error_free(error);
    return status;
  }
  int status = TOOL_EXIT_OK;
  if (options->count && !options->namespaces &&
      dendrel_path_result(path) == DENDREL_PATH_ELEMENTS &&
      count_streamed(file, expression, options, &status)) {
    dendrel_path_free(path);
    return status;
  }
  if (options->verbose && !options->count)
    fprintf(stderr, "%s: reading the whole document: results are printed from the tree\n",
            g_get_prgname());
  DendrelParseFlags flags = tool_reading_flags(options->no_ns, options->where);
  DendrelNode *root = tool_read_or_report(file, flags, NULL, &status);
  if (root) {
    status = select_from(path, expression, root, options, file);
    dendrel_free_tree(root);
  }
  dendrel_path_free(path);
  return status;
}

int tool_select(int argc, char **argv) {
  SelectOptions options = {FALSE, FALSE, FALSE, NULL, FALSE};
  const GOptionEntry entries[] = {
      {"namespace", 'N', 0, G_OPTION_ARG_STRING_ARRAY, &options.namespaces,
       "Bind PREFIX to URI (repeat for more); then only these prefixes and xml bind",
       "PREFIX=URI"},
      {"no-ns", 0, 0, G_OPTION_ARG_NONE, &options.no_ns, "Read without namespace processing", NULL},
      {"count", 0, 0, G_OPTION_ARG_NONE, &options.count, "Print the number of results only", NULL},
      {"where", 0, 0, G_OPTION_ARG_NONE, &options.where,
       "Begin each result with FILE:LINE:COLUMN: of its element's start tag", NULL},
      {"verbose", 'v', 0, G_OPTION_ARG_NONE, &options.verbose,
       "Say on standard error when the whole document is read rather than streamed", NULL},
      TOOL_PROGRESS_ENTRIES,
      G_OPTION_ENTRY_NULL};
  ToolOptionsResult parsed = tool_parse_options(
      "FILE EXPR",
      "Print what the XPath expression EXPR gives from the top element of FILE (- for\n"
      "standard input): each element selected as the library writes it, in document\n"
      "order; the value of each attribute (@NAME) or text (text()) selected, one per\n"
      "line; or the value of a string, number or boolean expression.\n"
      "\n"
      "  dendrel select book.xml '//book[@lang=\"fr\"]/title'\n"
      "  dendrel select -N svg=http://www.w3.org/2000/svg drawing.svg '//svg:rect/@width'\n"
      "  dendrel select catalog.xml 'count(//item)'\n"
      "  dendrel select catalog.xml '(//item)[last()]/text()'\n"
      "\n"
      "EXPR is XPath 1.0 with every axis and the core functions. Prefixes are those\n"
      "the document declares where the top element stands, or only those given with\n"
      "-N (and xml:). An unprefixed name matches in any namespace; {URI}NAME tests\n"
      "a namespace directly.\n"
      "\n"
      "With --count and a path that a start tag decides (/ or // steps of names\n"
      "with [@a], [@a='v'], [@a!='v'] and [N] predicates), the document is read as\n"
      "a stream, holding one selected element at a time: any size counts.\n"
      "\n"
      "Exit status: 0 when something was selected or computed, 1 when nothing was\n"
      "selected (or the document is rejected), 2 for a malformed expression or an\n"
      "unbound prefix, shown with a caret under the position in question, and for\n"
      "other usage and I/O errors.",
      entries, &argc, &argv);
  int status;
  if (parsed == TOOL_OPTIONS_FAILED)
    status = TOOL_EXIT_TROUBLE;
  else if (parsed == TOOL_OPTIONS_DONE)
    status = TOOL_EXIT_OK;
  else if (argc != 3)
    status = tool_usage_error("expected FILE and EXPR");
  else
    status = run_select(argv[1], argv[2], &options);
  g_strfreev(options.namespaces);
  return status;
}
