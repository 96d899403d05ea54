/* dendrel find: print the elements of a name, optionally filtered by one
 * attribute. */
#include <stdio.h>
#include <string.h>

#include "tool.h"

typedef struct {
  char *attribute; /* --attr NAME or NAME=VALUE */
  char *without;   /* --without NAME */
  gboolean count;
  gboolean no_ns;
  gboolean where;
  gboolean whole;
} FindOptions;

/* --attr NAME alone asks for the attribute with any value, which the
 * library's search does not offer: filter the plain name search. */
static GList *keep_with_attribute(GList *nodes, const char *attribute) {
  GList *kept = NULL;
  for (GList *link = nodes; link; link = link->next)
    if (dendrel_get_attribute(link->data, attribute)) kept = g_list_prepend(kept, link->data);
  g_list_free(nodes);
  return g_list_reverse(kept);
}

static GList *find_matches(DendrelNode *root, const char *name, const FindOptions *options) {
  if (options->without) return dendrel_find_tags_with_attribute(root, name, options->without, NULL);
  if (!options->attribute) return dendrel_find_tags(root, name);
  char *equals = strchr(options->attribute, '=');
  if (!equals) return keep_with_attribute(dendrel_find_tags(root, name), options->attribute);
  char *attribute = g_strndup(options->attribute, (gsize)(equals - options->attribute));
  GList *matches = dendrel_find_tags_with_attribute(root, name, attribute, equals + 1);
  g_free(attribute);
  return matches;
}

/* Whether node, at its start tag, is one that find_matches() lists;
 * attribute is --attr's NAME, split off once for the whole stream. */
static gboolean matches(DendrelNode *node, const char *name, const FindOptions *options,
                        const char *attribute) {
  if (!node->name || strcmp(node->name, name) != 0) return FALSE;
  if (options->without) return !dendrel_get_attribute(node, options->without);
  if (!options->attribute) return TRUE;
  const char *equals = strchr(options->attribute, '=');
  if (!equals) return dendrel_get_attribute(node, options->attribute) != NULL;
  const char *value = dendrel_get_attribute_value(node, attribute);
  return value && strcmp(value, equals + 1) == 0;
}

static int report_matches(GList *matches, gboolean count, const char *where) {
  int status = matches ? TOOL_EXIT_OK : TOOL_EXIT_REJECTED;
  guint found = tool_print_elements(matches, count, where, &status);
  if (count) printf("%u\n", found);
  return tool_finish_output(status);
}

/* Streamed: an element that matches is held, built with its subtree, until
 * its end tag, then printed with the matches inside it, in document order;
 * every other element is released at its end tag. Only the open path and
 * the match at hand are held, and each element is written in the
 * declarations of the open path, as in the tree read whole. */
static int find_streamed(const char *file, const char *name, const FindOptions *options) {
  int status = TOOL_EXIT_OK;
  DendrelParseFlags flags = tool_reading_flags(options->no_ns, options->where);
  DendrelReader *reader = tool_open_reader(file, flags, &status);
  if (!reader) return status;
  if (!options->count && !tool_hold_output()) {
    dendrel_reader_free(reader);
    return TOOL_EXIT_TROUBLE;
  }
  const char *where = options->where ? file : NULL;
  const char *equals = options->attribute ? strchr(options->attribute, '=') : NULL;
  char *attribute =
      equals ? g_strndup(options->attribute, (gsize)(equals - options->attribute)) : NULL;
  DendrelNode *held = NULL;
  guint found = 0;
  int written = TOOL_EXIT_OK;
  DendrelReaderEvent event;
  while ((event = tool_next_event(reader, file, &status)) > 0) {
    DendrelNode *node = dendrel_reader_node(reader);
    if (event == DENDREL_READER_START) {
      if (!held && matches(node, name, options, attribute)) held = node;
      continue;
    }
    if (held && node != held) continue;
    if (held) {
      GList *inside = find_matches(held, name, options);
      found += tool_print_elements(inside, options->count, where, &written);
      g_list_free(inside);
      held = NULL;
    }
    dendrel_free_tree(dendrel_reader_take(reader));
  }
  dendrel_reader_free(reader);
  g_free(attribute);
  gboolean done = event == DENDREL_READER_DONE;
  if (!options->count) status = tool_release_output(done, done ? TOOL_EXIT_OK : status);
  if (!done || status == TOOL_EXIT_TROUBLE) return status;
  if (options->count) printf("%u\n", found);
  return tool_finish_output(found ? written : TOOL_EXIT_REJECTED);
}

static int check_arguments(int argc, const FindOptions *options) {
  if (argc != 3) return tool_usage_error("expected FILE and NAME");
  if (options->attribute && options->without)
    return tool_usage_error("--attr and --without exclude each other");
  const char *attribute = options->attribute ? options->attribute : options->without;
  if (attribute && (attribute[0] == '\0' || attribute[0] == '='))
    return tool_usage_error("an attribute name must not be empty");
  if (options->without && strchr(options->without, '='))
    return tool_usage_error("--without takes a NAME without a value");
  return TOOL_EXIT_OK;
}

static int run_find(const char *file, const char *name, const FindOptions *options) {
  /* A path that names no regular file is refused as the whole read
   * refuses it. */
  if (!options->whole && (strcmp(file, "-") == 0 || g_file_test(file, G_FILE_TEST_IS_REGULAR)))
    return find_streamed(file, name, options);
  int status = TOOL_EXIT_OK;
  DendrelParseFlags flags = tool_reading_flags(options->no_ns, options->where);
  DendrelNode *root = tool_read_or_report(file, flags, NULL, &status);
  if (!root) return status;
  GList *matches = find_matches(root, name, options);
  status = report_matches(matches, options->count, options->where ? file : NULL);
  g_list_free(matches);
  dendrel_free_tree(root);
  return status;
}

int tool_find(int argc, char **argv) {
  FindOptions options = {NULL, NULL, FALSE, FALSE, FALSE, FALSE};
  const GOptionEntry entries[] = {
      {"no-ns", 0, 0, G_OPTION_ARG_NONE, &options.no_ns, "Read without namespace processing", NULL},
      {"attr", 0, 0, G_OPTION_ARG_STRING, &options.attribute,
       "Keep elements that have the attribute (with exactly VALUE, if given)", "NAME[=VALUE]"},
      {"without", 0, 0, G_OPTION_ARG_STRING, &options.without,
       "Keep elements that lack the attribute", "NAME"},
      {"count", 0, 0, G_OPTION_ARG_NONE, &options.count, "Print the number of matches only", NULL},
      {"where", 0, 0, G_OPTION_ARG_NONE, &options.where,
       "Begin each match with FILE:LINE:COLUMN: of its start tag", NULL},
      {"whole", 0, 0, G_OPTION_ARG_NONE, &options.whole,
       "Read the whole document into memory before searching it", NULL},
      TOOL_PROGRESS_ENTRIES,
      G_OPTION_ENTRY_NULL};
  ToolOptionsResult parsed = tool_parse_options(
      "FILE NAME",
      "Print each element named NAME (its local name in namespace mode) as the checked\n"
      "writer writes it, as a document of its own with the namespace declarations it\n"
      "needs, in document order, each ending in a line feed. FILE may be - for\n"
      "standard input. Text is read in whole runs. In namespace mode --attr and\n"
      "--without name a prefixed attribute as URI*local.\n"
      "\n"
      "The document is read as a stream, holding only the path of open elements\n"
      "and the match at hand: any size searches. The matches are printed once the\n"
      "whole document is read and found well-formed (held in a temporary file\n"
      "until then), so that a rejected document prints none.",
      entries, &argc, &argv);
  int status = parsed == TOOL_OPTIONS_FAILED ? TOOL_EXIT_TROUBLE : TOOL_EXIT_OK;
  if (parsed == TOOL_OPTIONS_RUN) {
    status = check_arguments(argc, &options);
    if (status == TOOL_EXIT_OK) status = run_find(argv[1], argv[2], &options);
  }
  g_free(options.attribute);
  g_free(options.without);
  return status;
}
