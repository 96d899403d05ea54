/* dendrel select: print what a path expression selects, or what it computes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tool.h"

/* Evaluates a path expression against one document and prints the elements, the values or the
   single computed result. run_select compiles the expression and tries select_streamed first; when
   that declines, it loads the whole tree and uses select_from. Streaming splits the expression
   into a filter for the reader and an optional last step, gathers selected nodes until their top
   element ends, prints them and frees that top. Streamed results are held back until the document
   has been read to its end. SelectOptions is filled once in tool_select and only read afterwards. */
typedef struct {
  gboolean no_ns;
  gboolean count;
  gboolean where;
  char **namespaces; /* -N PREFIX=URI, as given */
  gboolean verbose;
  gboolean whole;
} SelectOptions;

/* The library's "POSITION: description", then the expression with a caret
 * under the character in question. */
static int report_fault(const char *expression, const GError *error) {
  char *end = NULL;
  /* The message is expected to begin with a number: "12: text" gives position 12 and description
     "text". Without the colon and space after it, the whole message is shown. */
  gsize position = (gsize)strtoul(error->message, &end, 10);
  const char *description = end && end[0] == ':' && end[1] == ' ' ? end + 2 : error->message;
  GString *caret = g_string_new(NULL);
  GString *shown = g_string_new(NULL);
  gsize character = 1;
  for (const char *at = expression; *at; ++at) {
    /* Bytes of the form 10xxxxxx continue a UTF-8 character. Skipping them makes the caret count
       characters, as the position does, and not bytes. */
    gboolean starts = ((unsigned char)*at & 0xC0) != 0x80;
    char shown_byte = *at == '\n' || *at == '\r' ? ' ' : *at;
    g_string_append_c(shown, shown_byte);
    /* Each character before the position adds one filler. For position 3, characters 1 and 2 add
       two and the caret stands under the third. A tab is repeated as a tab so that both lines
       advance alike, and a position past the end puts the caret just after the expression. */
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
  /* The extra slot is the closing null. Since the array starts zeroed and is filled in order,
     g_strfreev can also release it half filled when a later binding is refused. */
  char **bindings = g_new0(char *, 2 * (gsize)count + 1);
  for (guint i = 0; i < count; ++i) {
    /* Only the first '=' divides, so the URI may contain more of them. An empty prefix is refused,
       whereas "svg=" is accepted with an empty URI. */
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

/* The two lists are walked in step, so owners must hold, in the same order, one element for each
   value. Under --count the values are counted without being printed. */
static guint print_values(GList *values, GList *owners, gboolean count, const char *where) {
  guint printed = 0;
  for (GList *link = values, *owner = owners; link; link = link->next, owner = owner->next) {
    ++printed;
    if (count) continue;
    tool_print_where(where, owner->data);
    fprintf(tool_output(), "%s\n", (const char *)link->data);
  }
  return printed;
}

static int select_from(const DendrelPath *path, const char *expression, DendrelNode *root,
                       const SelectOptions *options, const char *file) {
  GError *error = NULL;
  /* An expression that compiled may still fail against this document, and is then shown with a
     caret just like a malformed one. */
  if (!dendrel_path_check(path, root, &error)) {
    int status = report_fault(expression, error);
    g_error_free(error);
    return status;
  }
  const char *where = options->where ? file : NULL;
  DendrelPathResult kind = dendrel_path_result(path);
  /* Rests on the order of the enum: the kinds from DENDREL_PATH_STRING upwards are taken as one
     computed value. That value is printed as it is, whatever --count and --where say. */
  if (kind >= DENDREL_PATH_STRING) {
    char *value = dendrel_path_string(path, root);
    printf("%s\n", value);
    g_free(value);
    return tool_finish_output(TOOL_EXIT_OK);
  }
  int written = TOOL_EXIT_OK;
  guint printed = 0;
  /* The two tests are not alternatives. A kind that is neither purely elements nor purely values
     passes both, and its elements are printed before its values. */
  if (kind != DENDREL_PATH_VALUES) {
    GList *elements = dendrel_path_select(path, root);
    printed += tool_print_elements(elements, options->count, where, &written);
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
  /* Nothing found gives the status for "no match". Otherwise the status is the worst one met while
     printing elements. */
  return tool_finish_output(printed ? written : TOOL_EXIT_REJECTED);
}

/* An NCName of ASCII letters, digits, '_', '-' and '.'. */
static gboolean is_plain_name(const char *name, gsize length) {
  /* Names outside this plain set are not errors. "@xml:lang" fails on its colon, so its path is
     simply read with the whole document. */
  if (!length || !(g_ascii_isalpha(name[0]) || name[0] == '_')) return FALSE;
  for (gsize i = 1; i < length; ++i)
    if (!g_ascii_isalnum(name[i]) && !strchr("_-.", name[i])) return FALSE;
  return TRUE;
}

/* The steps before the last of a path that gives values, when that last
 * step is one that each element answers from its own fields (@NAME, @*
 * or text()): "//book" and "@lang" of "//book/@lang". The last step is
 * that after the last '/' outside brackets, parentheses, braces and
 * quotes, which is no "//". */
static gboolean split_value_step(const char *expression, char **elements, char **step) {
  const char *last = NULL;
  int depth = 0;
  char quote = 0;
  for (const char *at = expression; *at; ++at) {
    if (quote) {
      /* Only the same kind of quote closes a string. In //a[@t="x/y"]/@id the slash inside the
         quotes is passed over, and the one before @id is found. */
      if (*at == quote) quote = 0;
    } else if (*at == '\'' || *at == '"') {
      quote = *at;
    } else if (*at == '[' || *at == '(' || *at == '{') {
      ++depth;
    } else if (*at == ']' || *at == ')' || *at == '}') {
      --depth;
    } else if (*at == '/' && depth == 0) {
      last = at;
    }
  }
  /* Refuses a path without a slash, one whose only such slash is its first character, and one
     ending in a "//" step: in "//@lang" the last slash follows another, so there is no element
     path to its left. */
  if (!last || last == expression || last[-1] == '/') return FALSE;
  /* Stripping works in place and returns the same pointer, so rest can still be freed or handed to
     the caller, who owns both strings on success. */
  char *rest = g_strstrip(g_strdup(last + 1));
  gsize length = strlen(rest);
  gboolean answered = strcmp(rest, "text()") == 0 || strcmp(rest, "@*") == 0 ||
                      (rest[0] == '@' && is_plain_name(rest + 1, length - 1));
  if (!answered) {
    g_free(rest);
    return FALSE;
  }
  *elements = g_strndup(expression, (gsize)(last - expression));
  *step = rest;
  return TRUE;
}

/* The part of a path that the reader's filter is to decide, and the step
 * that gives the values of each element it selects (null for the elements
 * themselves); FALSE, with the reason under --verbose, for a path that
 * needs the whole tree. */
static gboolean streamed_parts(const DendrelPath *path, const char *expression,
                               const SelectOptions *options, char **elements, char **step) {
  DendrelPathResult kind = dendrel_path_result(path);
  const char *reason = NULL;
  *elements = *step = NULL;
  /* The first obstacle found becomes the reason. The split fills both parts only when it succeeds,
     so a non-null reason here means that both are still null. */
  if (options->namespaces)
    reason = "prefixes given with -N";
  else if (kind == DENDREL_PATH_ELEMENTS)
    *elements = g_strdup(expression);
  else if (kind != DENDREL_PATH_VALUES || !split_value_step(expression, elements, step))
    reason = kind == DENDREL_PATH_VALUES
                 ? "the values are not those of one last step (@NAME, @* or text())"
                 : "the expression gives no elements or values";
  /* This reader serves only to ask whether the filter accepts the element path. select_streamed
     opens the real one later with the same flags. */
  DendrelReader *reader =
      dendrel_reader_new_data("", 0, tool_reading_flags(options->no_ns, options->where), NULL);
  GError *why = NULL;
  /* The test on reason comes first because elements is null once a reason is known. */
  if (!reason && !dendrel_reader_set_filter(reader, *elements, &why)) {
    /* The message is "1: reason"; the reason alone is said. */
    const char *after = strchr(why->message, ' ');
    reason = after ? after + 1 : why->message;
  }
  dendrel_reader_free(reader);
  if (reason && options->verbose)
    fprintf(stderr, "%s: reading the whole document: %s\n", g_get_prgname(), reason);
  /* Freed only after the message is printed, since reason may point into the error's own text. */
  if (why) g_error_free(why);
  if (!reason) return TRUE;
  /* Elements may be set even now, when the filter has refused it, so both parts are released and
     reset. The caller then has nothing to free. */
  g_free(*elements);
  g_free(*step);
  *elements = *step = NULL;
  return FALSE;
}

/* The results of the selected elements gathered under one selected top,
 * in document order: each element, or the values of step from it. */
static guint print_selected(GPtrArray *selected, const DendrelPath *step,
                            const char *const *scope, const SelectOptions *options,
                            const char *where, int *status) {
  guint printed = 0;
  /* Nodes were added at their start tags, so an outer element comes before those inside it. With a
     step, each value counts as one result, and an element without a value adds none. */
  for (guint i = 0; i < selected->len; ++i) {
    DendrelNode *node = g_ptr_array_index(selected, i);
    if (step) {
      /* The step's values are the element's own: it holds each. */
      GList *values = dendrel_path_select_values(step, node);
      for (GList *link = values; link; link = link->next) {
        ++printed;
        if (options->count) continue;
        tool_print_where(where, node);
        fprintf(tool_output(), "%s\n", (const char *)link->data);
      }
      g_list_free(values);
      continue;
    }
    ++printed;
    if (options->count) continue;
    int written = tool_print_element_scoped(node, scope, where);
    *status = MAX(*status, written);
  }
  /* Empties the array for the next top. It holds borrowed pointers, and the nodes themselves are
     freed with their tree by select_streamed. */
  g_ptr_array_set_size(selected, 0);
  return printed;
}

/* Streamed, with a path that the reader's filter decides at each start
 * tag: each selected top is built with its subtree, and at its end tag its
 * results are printed (those of the elements selected inside it too, in
 * document order), written in the declarations around it, and it is
 * released; only the open path and one selected top are held. FALSE,
 * with nothing read, for a path that needs the whole tree. */
static gboolean select_streamed(const DendrelPath *path, const char *expression,
                                const SelectOptions *options, const char *file, int *status) {
  if (options->whole) {
    if (options->verbose)
      fprintf(stderr, "%s: reading the whole document: --whole is given\n", g_get_prgname());
    return FALSE;
  }
  /* Named pipes, directories and missing files are left to the whole-document route, which also
     does the error reporting for them. */
  if (strcmp(file, "-") != 0 && !g_file_test(file, G_FILE_TEST_IS_REGULAR)) return FALSE;
  char *elements = NULL, *step_text = NULL;
  if (!streamed_parts(path, expression, options, &elements, &step_text)) return FALSE;
  /* Compiled separately so that it can be applied to each selected element: for "//book/@lang" the
     filter gets "//book" and this is "@lang". Null means that the elements themselves are printed. */
  DendrelPath *step = step_text ? dendrel_path_new(step_text, NULL) : NULL;
  g_free(step_text);
  DendrelParseFlags flags = tool_reading_flags(options->no_ns, options->where);
  DendrelReader *reader = tool_open_reader(file, flags, status);
  /* Must be set before the first event is read. The same path was already accepted in
     streamed_parts, so no error is collected here. */
  if (reader) dendrel_reader_set_filter(reader, elements, NULL);
  g_free(elements);
  /* Under --count only a number is printed at the end, so there are no results to hold back. */
  if (reader && !options->count && !tool_hold_output()) {
    dendrel_reader_free(reader);
    reader = NULL;
    *status = TOOL_EXIT_TROUBLE;
  }
  /* TRUE although nothing was read: it means that the request has been dealt with, and status
     carries the failure. FALSE would make run_select read the document again. */
  if (!reader) {
    dendrel_path_free(step);
    return TRUE;
  }
  const char *where = options->where ? file : NULL;
  GPtrArray *selected = g_ptr_array_new();
  char **scope = NULL;
  guint printed = 0;
  int written = TOOL_EXIT_OK;
  DendrelReaderEvent event;
  while ((event = tool_next_event(reader, file, status)) > 0) {
    DendrelNode *node = dendrel_reader_node(reader);
    if (event == DENDREL_READER_START) {
      g_ptr_array_add(selected, node);
      /* A node without a parent is a selected top. The declarations around it are fetched while it
         opens and then serve the selected elements inside it as well; those of the previous top
         are dropped first. */
      if (!node->parent) {
        g_strfreev(scope);
        scope = dendrel_reader_get_scope(reader);
      }
    } else if (!node->parent) {
      /* Printing has to come before the tree is freed, because selected still points into it. */
      printed += print_selected(selected, step, (const char *const *)scope, options, where,
                                &written);
      dendrel_free_tree(dendrel_reader_take(reader));
    }
  }
  g_strfreev(scope);
  g_ptr_array_free(selected, TRUE);
  dendrel_reader_free(reader);
  dendrel_path_free(step);
  /* The loop also ends on a failure, and only this value tells a complete reading from a broken
     one. Held results are passed on in the first case and thrown away in the second. */
  gboolean done = event == DENDREL_READER_DONE;
  if (!options->count) *status = tool_release_output(done, done ? TOOL_EXIT_OK : *status);
  /* A broken reading keeps the status already stored and prints no count either, so a partial
     number never appears. */
  if (!done || *status == TOOL_EXIT_TROUBLE) return TRUE;
  if (options->count) printf("%u\n", printed);
  *status = tool_finish_output(printed ? written : TOOL_EXIT_REJECTED);
  return TRUE;
}

static int run_select(const char *file, const char *expression, const SelectOptions *options) {
  char **bindings = NULL;
  /* bindings_of has already reported the faulty argument, and nothing has been allocated here yet. */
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
  /* When streaming declines, no input has been consumed, so the document can still be read from
     its beginning below. */
  if (select_streamed(path, expression, options, file, &status)) {
    dendrel_path_free(path);
    return status;
  }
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
  SelectOptions options = {FALSE, FALSE, FALSE, NULL, FALSE, FALSE};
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
      {"whole", 0, 0, G_OPTION_ARG_NONE, &options.whole,
       "Read the whole document into memory even when the path could be streamed", NULL},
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
      "With a path that a start tag decides (/ or // steps of names with [@a],\n"
      "[@a='v'], [@a!='v'] and [N] predicates), optionally followed by /@NAME,\n"
      "/@* or /text(), the document is read as a stream, holding one selected\n"
      "element at a time: any size is searched. The results are printed once the\n"
      "whole document is read and found well-formed (held in a temporary file\n"
      "until then, --count aside), so that a rejected document prints none.\n"
      "Other expressions, and -N, read the whole document (--verbose says why).\n"
      "\n"
      "Exit status: 0 when something was selected or computed, 1 when nothing was\n"
      "selected (or the document is rejected), 2 for a malformed expression or an\n"
      "unbound prefix, shown with a caret under the position in question, and for\n"
      "other usage and I/O errors.",
      entries, &argc, &argv);
  /* After parsing, argv holds the command's name, FILE and EXPR, hence the test for exactly 3.
     Unlike in format, FILE may not be left out: "-" has to be given for standard input. */
  int status;
  if (parsed == TOOL_OPTIONS_FAILED)
    status = TOOL_EXIT_TROUBLE;
  else if (parsed == TOOL_OPTIONS_DONE)
    status = TOOL_EXIT_OK;
  else if (argc != 3)
    status = tool_usage_error("expected FILE and EXPR");
  else
    status = run_select(argv[1], argv[2], &options);
  /* Freed only here, since run_select reads the array while building the bindings. g_strfreev
     accepts the null left when -N was not given. */
  g_strfreev(options.namespaces);
  return status;
}
