/* dendrel select: print what a path expression selects. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tool.h"

typedef struct {
  gboolean no_ns;
  gboolean count;
  gboolean where;
} SelectOptions;

typedef enum { SELECT_ELEMENTS, SELECT_ATTRIBUTE, SELECT_TEXT } SelectKind;

/* A path split into the elements it selects and what is printed of them. */
typedef struct {
  SelectKind kind;
  char *elements;  /* the path of the elements, for the library */
  char *attribute; /* SELECT_ATTRIBUTE: the stored name */
} Selection;

/* Where a malformed path went wrong: a 1-based character position. */
typedef struct {
  gsize position;
  char *description;
} PathFault;

static gboolean is_name_start(char c) {
  unsigned char byte = (unsigned char)c;
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '_' ||
         byte == ':' || byte >= 0x80;
}

static gboolean is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

static gsize character_position(const char *text, gsize offset) {
  gsize characters = 1;
  for (gsize i = 0; i < offset; ++i) characters += ((unsigned char)text[i] & 0xC0) != 0x80;
  return characters;
}

/* The offset of the last '/' that separates steps (not one inside a
 * predicate, a quoted value or a namespace URI), or -1. */
static gssize last_separator(const char *path) {
  gssize last = -1;
  int brackets = 0;
  char quote = 0;
  for (gssize i = 0; path[i]; ++i) {
    char c = path[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '{') {
      const char *close = strchr(path + i, '}');
      if (!close) break;
      i = close - path;
    } else if (brackets && (c == '\'' || c == '"')) {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']' && brackets) {
      --brackets;
    } else if (c == '/' && !brackets) {
      last = i;
    }
  }
  return last;
}

static gboolean fail_at(PathFault *fault, const char *path, gsize offset, const char *description) {
  fault->position = character_position(path, offset);
  fault->description = g_strdup(description);
  return FALSE;
}

/* "@name", "@{uri}name" or "text()" as the final step, after the last
 * separator (or as the whole path); anything else is the library's. */
static gboolean split_final_step(const char *path, Selection *selection, PathFault *fault) {
  gssize separator = last_separator(path);
  gsize start = separator < 0 ? 0 : (gsize)separator + 1;
  gsize at = start;
  while (g_ascii_isspace(path[at])) ++at;
  gsize end = strlen(path);
  while (end > at && g_ascii_isspace(path[end - 1])) --end;
  selection->kind = SELECT_ELEMENTS;
  if (path[at] == '@') {
    ++at;
    char *uri = NULL;
    if (path[at] == '{') {
      const char *close = strchr(path + at, '}');
      if (!close) return fail_at(fault, path, at, "unterminated '{': expected '}'");
      uri = g_strndup(path + at + 1, (gsize)(close - (path + at + 1)));
      at = (gsize)(close - path) + 1;
    }
    gsize name = at;
    if (is_name_start(path[at]))
      while (is_name_char(path[at])) ++at;
    if (at == name) {
      g_free(uri);
      return fail_at(fault, path, at, "expected an attribute name");
    }
    if (at != end) {
      g_free(uri);
      return fail_at(fault, path, at, "expected the end of the path after an attribute");
    }
    char *local = g_strndup(path + name, at - name);
    selection->kind = SELECT_ATTRIBUTE;
    selection->attribute = uri && *uri ? g_strconcat(uri, "*", local, NULL) : g_strdup(local);
    g_free(local);
    g_free(uri);
  } else if (end - at == 6 && strncmp(path + at, "text()", 6) == 0) {
    selection->kind = SELECT_TEXT;
  } else {
    selection->elements = g_strdup(path);
    return TRUE;
  }
  /* The elements the final step reads from: the path before it; "a//@x"
   * reads from a and everything below, "@x" from the context itself. */
  gsize before = separator < 0 ? 0 : (gsize)separator;
  gsize blank = 0;
  while (blank < before && g_ascii_isspace(path[blank])) ++blank;
  if (separator < 0)
    selection->elements = g_strdup(".");
  else if (separator > 0 && path[separator - 1] == '/')
    selection->elements = g_strdup_printf("%.*s.", (int)(before + 1), path);
  else if (blank == before)
    selection->elements = g_strdup("/.");
  else
    selection->elements = g_strndup(path, before);
  return TRUE;
}

/* The library's "POSITION: description" as a fault. */
static void fault_of(const GError *error, PathFault *fault) {
  char *end = NULL;
  fault->position = (gsize)strtoul(error->message, &end, 10);
  fault->description = g_strdup(end && end[0] == ':' && end[1] == ' ' ? end + 2 : error->message);
}

/* The message, then the path with a caret under the character in question. */
static int report_fault(const char *path, const PathFault *fault) {
  GString *caret = g_string_new(NULL);
  GString *shown = g_string_new(NULL);
  gsize character = 1;
  for (const char *at = path; *at; ++at) {
    gboolean starts = ((unsigned char)*at & 0xC0) != 0x80;
    char shown_byte = *at == '\n' || *at == '\r' ? ' ' : *at;
    g_string_append_c(shown, shown_byte);
    if (starts && character++ < fault->position) g_string_append_c(caret, *at == '\t' ? '\t' : ' ');
  }
  fprintf(stderr, "%s: malformed path: %" G_GSIZE_FORMAT ": %s\n  %s\n  %s^\n", g_get_prgname(),
          fault->position, fault->description, shown->str, caret->str);
  g_string_free(caret, TRUE);
  g_string_free(shown, TRUE);
  return TOOL_EXIT_TROUBLE;
}

/* Prints what the selection takes from each element; returns how many.
 * *status gets the worst exit status of the elements written. */
static guint print_selected(GList *elements, const Selection *selection, gboolean count,
                            const char *where, int *status) {
  guint printed = 0;
  for (GList *link = elements; link; link = link->next) {
    DendrelNode *node = link->data;
    const char *value = NULL;
    if (selection->kind == SELECT_ATTRIBUTE) {
      value = dendrel_get_attribute_value(node, selection->attribute);
      if (!value) continue;
    } else if (selection->kind == SELECT_TEXT) {
      value = node->text;
      if (!value) continue;
    }
    ++printed;
    if (count) continue;
    if (selection->kind == SELECT_ELEMENTS) {
      int written = tool_print_element(node, where);
      *status = MAX(*status, written);
    } else {
      tool_print_where(where, node);
      printf("%s\n", value);
    }
  }
  if (count) printf("%u\n", printed);
  return printed;
}

/* select --count with a path that the reader's filter decides at each start
 * tag: the selected elements are counted as they come and released, so
 * that only the open path and the current one are held. Returns FALSE,
 * with nothing read, for a path that needs the whole tree. */
static gboolean count_streamed(const char *file, const Selection *selection,
                               const SelectOptions *options, int *status) {
  DendrelParseFlags flags = tool_reading_flags(options->no_ns, options->where);
  DendrelReader *reader = NULL;
  GError *error = NULL;
  if (strcmp(file, "-") != 0 && !g_file_test(file, G_FILE_TEST_IS_REGULAR)) return FALSE;
  reader = dendrel_reader_new_data("", 0, flags, NULL);
  gboolean decidable = dendrel_reader_set_filter(reader, selection->elements, &error);
  dendrel_reader_free(reader);
  g_clear_error(&error);
  if (!decidable) return FALSE;
  reader = tool_open_reader(file, flags, status);
  if (!reader) return TRUE;
  dendrel_reader_set_filter(reader, selection->elements, NULL);
  guint printed = 0;
  DendrelReaderEvent event;
  while ((event = tool_next_event(reader, file, status)) > 0) {
    DendrelNode *node = dendrel_reader_node(reader);
    if (event == DENDREL_READER_START) {
      if (selection->kind == SELECT_ELEMENTS ||
          (selection->kind == SELECT_ATTRIBUTE &&
           dendrel_get_attribute_value(node, selection->attribute)))
        ++printed;
      continue;
    }
    if (selection->kind == SELECT_TEXT && node->text) ++printed;
    if (!node->parent) dendrel_free_tree(dendrel_reader_take(reader));
  }
  dendrel_reader_free(reader);
  if (event == DENDREL_READER_ERROR) return TRUE;
  printf("%u\n", printed);
  *status = tool_finish_output(printed ? TOOL_EXIT_OK : TOOL_EXIT_REJECTED);
  return TRUE;
}

static int run_select(const char *file, const char *expression, const SelectOptions *options) {
  Selection selection = {SELECT_ELEMENTS, NULL, NULL};
  PathFault fault = {0, NULL};
  DendrelPath *path = NULL;
  int status = TOOL_EXIT_OK;
  if (split_final_step(expression, &selection, &fault)) {
    GError *error = NULL;
    path = dendrel_path_new(selection.elements, &error);
    if (!path) {
      fault_of(error, &fault);
      g_error_free(error);
    }
  }
  if (!path) {
    status = report_fault(expression, &fault);
  } else if (options->count && count_streamed(file, &selection, options, &status)) {
    /* counted as the document was read */
  } else {
    DendrelParseFlags flags = tool_reading_flags(options->no_ns, options->where);
    DendrelNode *root = tool_read_or_report(file, flags, NULL, &status);
    if (root) {
      GList *elements = dendrel_path_select(path, root);
      int written = TOOL_EXIT_OK;
      guint printed = print_selected(elements, &selection, options->count,
                                     options->where ? file : NULL, &written);
      status = tool_finish_output(printed ? written : TOOL_EXIT_REJECTED);
      g_list_free(elements);
      dendrel_free_tree(root);
    }
  }
  dendrel_path_free(path);
  g_free(fault.description);
  g_free(selection.elements);
  g_free(selection.attribute);
  return status;
}

int tool_select(int argc, char **argv) {
  SelectOptions options = {FALSE, FALSE, FALSE};
  const GOptionEntry entries[] = {
      {"no-ns", 0, 0, G_OPTION_ARG_NONE, &options.no_ns, "Read without namespace processing", NULL},
      {"count", 0, 0, G_OPTION_ARG_NONE, &options.count, "Print the number of results only", NULL},
      {"where", 0, 0, G_OPTION_ARG_NONE, &options.where,
       "Begin each result with FILE:LINE:COLUMN: of its element's start tag", NULL},
      G_OPTION_ENTRY_NULL};
  ToolOptionsResult parsed = tool_parse_options(
      "FILE PATH",
      "Print what the path expression PATH selects from the top element of FILE (- for\n"
      "standard input): each element as the library writes it, in document order.\n"
      "A final step @NAME prints that attribute's value of each selected element that\n"
      "has it, one per line; a final step text() prints each one's text.\n"
      "\n"
      "Paths: steps separated by /, from the top element's children, or from above it\n"
      "after a leading / (/catalog/book) or anywhere after // (//book, book//title).\n"
      "A step is NAME, * or {URI}NAME, . or .., with predicates: [@a] [@a='v']\n"
      "[@a!='v'] [NAME] [NAME='text'] [.='text'] [N] [last()] [last()-N]. In\n"
      "namespace mode [@{URI}a] tests a prefixed attribute.\n"
      "\n"
      "With --count and a path that a start tag decides (/ or // steps of names\n"
      "with [@a], [@a='v'], [@a!='v'] and [N] predicates), the document is read as\n"
      "a stream, holding one selected element at a time: any size counts.\n"
      "\n"
      "Exit status: 0 when something was selected, 1 when nothing was (or the\n"
      "document is rejected), 2 for a malformed path, shown with a caret under the\n"
      "position in question, and for other usage and I/O errors.",
      entries, &argc, &argv);
  if (parsed == TOOL_OPTIONS_FAILED) return TOOL_EXIT_TROUBLE;
  if (parsed == TOOL_OPTIONS_DONE) return TOOL_EXIT_OK;
  if (argc != 3) return tool_usage_error("expected FILE and PATH");
  return run_select(argv[1], argv[2], &options);
}
