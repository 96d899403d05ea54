/* dendrel stats: counts over a whole document. */
#include <stdio.h>
#include <string.h>

#include "tool.h"

typedef struct {
  guint64 elements;
  guint64 attributes;
  guint64 text_bytes;
  int deepest;             /* the greatest stored depth; the root's is 0 */
  GHashTable *name_counts; /* name → guint64 count, both owned */
} Stats;

typedef struct {
  const char *name;
  guint64 count;
} NameCount;

/* In namespace mode two elements of one local name in different namespaces
 * are different names: count them apart, written as {URI}name. */
static char *qualified_name(const DendrelNode *node) {
  const char *name = node->name ? node->name : "";
  if (!node->namespace_uri) return g_strdup(name);
  return g_strdup_printf("{%s}%s", node->namespace_uri, name);
}

static void count_name(GHashTable *counts, const DendrelNode *node) {
  char *name = qualified_name(node);
  guint64 *count = g_hash_table_lookup(counts, name);
  if (count) {
    ++*count;
    g_free(name);
    return;
  }
  count = g_new(guint64, 1);
  *count = 1;
  g_hash_table_insert(counts, name, count);
}

static void visit(gpointer data, gpointer user_data) {
  const DendrelNode *node = data;
  Stats *stats = user_data;
  ++stats->elements;
  stats->attributes += g_list_length(node->attributes);
  if (node->text) stats->text_bytes += strlen(node->text);
  stats->deepest = MAX(stats->deepest, node->depth);
  count_name(stats->name_counts, node);
}

static gint by_count_then_name(gconstpointer a, gconstpointer b) {
  const NameCount *x = a, *y = b;
  if (x->count != y->count) return x->count > y->count ? -1 : 1;
  return strcmp(x->name, y->name);
}

static void print_names(GHashTable *counts) {
  GArray *names = g_array_sized_new(FALSE, FALSE, sizeof(NameCount), g_hash_table_size(counts));
  GHashTableIter iter;
  gpointer name, count;
  g_hash_table_iter_init(&iter, counts);
  while (g_hash_table_iter_next(&iter, &name, &count)) {
    NameCount entry = {name, *(guint64 *)count};
    g_array_append_val(names, entry);
  }
  g_array_sort(names, by_count_then_name);
  for (guint i = 0; i < names->len; ++i) {
    const NameCount *entry = &g_array_index(names, NameCount, i);
    printf("  %" G_GUINT64_FORMAT " %s\n", entry->count, entry->name);
  }
  g_array_free(names, TRUE);
}

static void print_stats(const Stats *stats) {
  printf("elements: %" G_GUINT64_FORMAT "\n", stats->elements);
  printf("depth: %d\n", stats->deepest + 1);
  printf("attributes: %" G_GUINT64_FORMAT "\n", stats->attributes);
  printf("text bytes: %" G_GUINT64_FORMAT "\n", stats->text_bytes);
  printf("names: %u\n", g_hash_table_size(stats->name_counts));
  print_names(stats->name_counts);
}

/* Streamed: each element is counted at its end tag, when its text is whole
 * and its depth still that of the tree, and released, so that a document
 * of any size is counted in the memory of its open path. The counts are
 * printed only for a document read to its end. */
static int run_stats(const char *file, DendrelParseFlags flags) {
  int status = TOOL_EXIT_OK;
  DendrelReader *reader = tool_open_reader(file, flags, &status);
  if (!reader) return status;
  Stats stats = {0, 0, 0, 0, g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)};
  DendrelReaderEvent event;
  while ((event = tool_next_event(reader, file, &status)) > 0) {
    if (event != DENDREL_READER_END) continue;
    visit(dendrel_reader_node(reader), &stats);
    dendrel_free_tree(dendrel_reader_take(reader));
  }
  dendrel_reader_free(reader);
  if (event == DENDREL_READER_DONE) print_stats(&stats);
  g_hash_table_destroy(stats.name_counts);
  return event == DENDREL_READER_DONE ? tool_finish_output(TOOL_EXIT_OK) : status;
}

int tool_stats(int argc, char **argv) {
  gboolean no_ns = FALSE;
  const GOptionEntry entries[] = {
      {"no-ns", 0, 0, G_OPTION_ARG_NONE, &no_ns, "Read without namespace processing", NULL},
      TOOL_PROGRESS_ENTRIES,
      G_OPTION_ENTRY_NULL};
  ToolOptionsResult parsed = tool_parse_options(
      "FILE",
      "Print the number of elements, the depth (levels of elements, 1 for a lone root),\n"
      "the number of attributes, the bytes of stored text (trimmed, as the library keeps\n"
      "it) and each distinct element name with its count, most frequent first. In\n"
      "namespace mode a name in a namespace is written {URI}name. FILE may be -.\n"
      "The document is read as a stream, each element counted and released at its\n"
      "end tag: any size counts in the memory of its deepest path.",
      entries, &argc, &argv);
  if (parsed != TOOL_OPTIONS_RUN)
    return parsed == TOOL_OPTIONS_DONE ? TOOL_EXIT_OK : TOOL_EXIT_TROUBLE;
  if (argc != 2) return tool_usage_error("expected one FILE");
  return run_stats(argv[1], no_ns ? DENDREL_PARSE_NO_NS : DENDREL_PARSE_DEFAULT);
}
