/* dendrel format: write a document back in the library's layout. */
#include <stdio.h>
#include <string.h>

#include "tool.h"

typedef struct {
  const DendrelAttribute *attribute;
  const DendrelNode *element;
} QualifiedAttribute;

/* In namespace mode a prefixed attribute is stored as "URI*local", which
 * the serializer writes as a name no parser accepts; finding one lets
 * format refuse rather than print a document that does not read back. */
static void find_qualified_attribute(gpointer data, gpointer user_data) {
  const DendrelNode *node = data;
  QualifiedAttribute *found = user_data;
  if (found->attribute) return;
  for (const GList *link = node->attributes; link; link = link->next) {
    const DendrelAttribute *attribute = link->data;
    if (strchr(attribute->name, '*')) {
      found->attribute = attribute;
      found->element = node;
      return;
    }
  }
}

static int refuse_qualified_attribute(const char *file, DendrelNode *root) {
  QualifiedAttribute found = {NULL, NULL};
  dendrel_iterate_depth(root, find_qualified_attribute, &found);
  if (!found.attribute) return TOOL_EXIT_OK;
  const char *local = strrchr(found.attribute->name, '*') + 1;
  fprintf(stderr,
          "%s: the namespaced attribute '%s' of element '%s' cannot be written in namespace "
          "mode (use --no-ns)\n",
          strcmp(file, "-") == 0 ? "<stdin>" : file, local,
          found.element->name ? found.element->name : "");
  return TOOL_EXIT_REJECTED;
}

static int write_to_standard_output(DendrelNode *root) {
  char *text = dendrel_get_xml(root);
  fputs(text, stdout);
  g_free(text);
  return tool_finish_output(TOOL_EXIT_OK);
}

static int write_document(DendrelNode *root, const char *output) {
  if (!output || strcmp(output, "-") == 0) return write_to_standard_output(root);
  GError *error = NULL;
  if (dendrel_save_file_full(root, output, &error)) return TOOL_EXIT_OK;
  tool_report(error);
  g_error_free(error);
  return TOOL_EXIT_TROUBLE;
}

int tool_format(int argc, char **argv) {
  gboolean no_ns = FALSE;
  char *output = NULL;
  const GOptionEntry entries[] = {
      {"no-ns", 0, 0, G_OPTION_ARG_NONE, &no_ns, "Read without namespace processing", NULL},
      {"output", 'o', 0, G_OPTION_ARG_FILENAME, &output,
       "Replace OUT atomically instead of writing to standard output", "OUT"},
      G_OPTION_ENTRY_NULL};
  ToolOptionsResult parsed = tool_parse_options(
      "[FILE|-]", "Write a document (standard input by default) in the indented layout.", entries,
      &argc, &argv);
  if (parsed != TOOL_OPTIONS_RUN) {
    g_free(output);
    return parsed == TOOL_OPTIONS_DONE ? TOOL_EXIT_OK : TOOL_EXIT_TROUBLE;
  }
  if (argc > 2) {
    g_free(output);
    return tool_usage_error("expected at most one FILE");
  }
  const char *file = argc == 2 ? argv[1] : "-";
  int status = TOOL_EXIT_OK;
  DendrelNode *root =
      tool_read_or_report(file, no_ns ? DENDREL_PARSE_NO_NS : DENDREL_PARSE_DEFAULT, &status);
  if (root) {
    status = no_ns ? TOOL_EXIT_OK : refuse_qualified_attribute(file, root);
    if (status == TOOL_EXIT_OK) status = write_document(root, output);
    dendrel_free_tree(root);
  }
  g_free(output);
  return status;
}
