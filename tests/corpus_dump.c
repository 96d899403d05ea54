/* A canonical dump of everything the reading entry points give for a list
 * of files, through the public interface alone, so that two builds of the
 * library can be compared byte for byte:
 *
 *   cc -std=c99 -o corpus_dump tests/corpus_dump.c -Iinclude \
 *      $(pkg-config --cflags --libs glib-2.0) -LBUILD -ldendrel -Wl,-rpath,BUILD
 *   find DIR -name '*.xml' | sort | ./corpus_dump > dump.txt
 *
 * For every path read from standard input (one a line), in both modes: the
 * string parser, the specified loader, dendrel_parse_data and
 * dendrel_load_file_full, each with every field of every node, the error
 * (domain, code, message), what the library logged and dendrel_get_xml's
 * text. Not a test: it judges nothing. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dendrel.h"

static void put_string(const char *label, const char *s) {
  printf(" %s=", label);
  if (!s) {
    fputs("(null)", stdout);
    return;
  }
  putchar('"');
  for (const unsigned char *p = (const unsigned char *)s; *p; ++p) {
    if (*p < 0x20 || *p >= 0x7f || *p == '"' || *p == '\\')
      printf("\\x%02x", *p);
    else
      putchar(*p);
  }
  putchar('"');
}

/* Pre-order with an explicit stack of list elements: no recursion. */
static void dump_tree(DendrelNode *root) {
  if (!root) {
    puts("  tree: none");
    return;
  }
  GPtrArray *path = g_ptr_array_new();
  GList *here = g_list_prepend(NULL, root);
  GList *link = here;
  while (link || path->len) {
    if (!link) {
      link = ((GList *)g_ptr_array_steal_index(path, path->len - 1))->next;
      continue;
    }
    DendrelNode *node = link->data;
    printf("  node depth=%d level=%u", node->depth, path->len);
    put_string("name", node->name);
    put_string("ns", node->namespace_uri);
    put_string("text", node->text);
    printf(" parent_ok=%d children=%u\n",
           path->len ? node->parent == ((GList *)path->pdata[path->len - 1])->data
                     : node->parent == NULL,
           g_list_length(node->children));
    for (GList *a = node->attributes; a; a = a->next) {
      DendrelAttribute *attribute = a->data;
      fputs("   attr", stdout);
      put_string("name", attribute->name);
      put_string("value", attribute->value);
      putchar('\n');
    }
    if (node->children) {
      g_ptr_array_add(path, link);
      link = node->children;
    } else {
      link = link->next;
    }
  }
  g_list_free(here);
  g_ptr_array_free(path, TRUE);
  char *xml = dendrel_get_xml(root);
  fputs("  xml", stdout);
  put_string("text", xml);
  putchar('\n');
  g_free(xml);
}

static void dump_error(GError *error) {
  if (!error) {
    puts("  error: none");
    return;
  }
  printf("  error domain=%s code=%d", g_quark_to_string(error->domain), error->code);
  put_string("message", error->message);
  putchar('\n');
  g_error_free(error);
}

static void on_log(const gchar *domain, GLogLevelFlags level, const gchar *message,
                   gpointer user_data) {
  (void)user_data;
  printf("  log level=%d", (int)(level & G_LOG_LEVEL_MASK));
  put_string("domain", domain);
  put_string("message", message);
  putchar('\n');
}

static void finish(const char *label, DendrelNode *root, GError *error, gboolean reports) {
  printf(" %s\n", label);
  dump_tree(root);
  if (reports) dump_error(error);
  dendrel_free_tree(root);
}

int main(void) {
  g_log_set_default_handler(on_log, NULL);
  char line[4096];
  unsigned files = 0;
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\n")] = '\0';
    if (!*line) continue;
    gchar *data = NULL;
    gsize length = 0;
    if (!g_file_get_contents(line, &data, &length, NULL)) continue;
    ++files;
    printf("== %s\n", line);
    finish("parse_string", dendrel_parse_string(data), NULL, FALSE);
    finish("parse_string_no_ns", dendrel_parse_string_no_ns(data), NULL, FALSE);
    finish("load_file", dendrel_load_file(line), NULL, FALSE);
    finish("load_file_no_ns", dendrel_load_file_no_ns(line), NULL, FALSE);
    for (int plain = 0; plain < 2; ++plain) {
      DendrelParseFlags flags = plain ? DENDREL_PARSE_NO_NS : DENDREL_PARSE_DEFAULT;
      GError *error = NULL;
      DendrelNode *root = dendrel_parse_data(data, (gssize)length, flags, &error);
      finish(plain ? "parse_data_no_ns" : "parse_data", root, error, TRUE);
      error = NULL;
      root = dendrel_load_file_full(line, flags, &error);
      finish(plain ? "load_file_full_no_ns" : "load_file_full", root, error, TRUE);
    }
    g_free(data);
  }
  fprintf(stderr, "%u files\n", files);
  return 0;
}
