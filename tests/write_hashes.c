/* Hashes of everything the two writers give, through the public interface
 * alone, so that two builds of the library can be held against each other
 * byte for byte when the writing code changes:
 *
 *   cc -std=c99 -O2 -o write_hashes tests/write_hashes.c -Iinclude \
 *      $(pkg-config --cflags --libs glib-2.0) -LBUILD -ldendrel -Wl,-rpath,BUILD
 *   find DIR -name '*.xml' | sort | ./write_hashes > hashes.txt
 *
 * The build also makes it (build/tests/write_hashes). For every path read
 * from standard input (one a line), read by dendrel_parse_data() in both
 * modes and both text models: dendrel_get_xml() of the top, of its first
 * child and of the deepest first child, and dendrel_write_string() of the
 * top and the first child in every flag combination and every indent from
 * -1 to 16 (a file past a megabyte: every flag combination at indent 2 and
 * every indent without flags; a tree whose indentation would take more than
 * a few megabytes, such as a chain a million deep: the compact layouts
 * alone), each output or error message hashed. Then
 * the same for trees made by hand from a fixed seed, with what no reader
 * gives: names null, empty or not XML names, namespace URIs on elements of
 * plain trees, xmlns and URI*local attributes, controls, stray bytes and
 * markup in every string. One line per file or made tree: its name, a
 * 64-bit FNV-1a hash of all that dendrel_get_xml() gave and one of all that
 * dendrel_write_string() gave, so that a change of one writer shows apart
 * from the other; the last line hashes all lines, each writer's column
 * apart. Not a test: it judges nothing. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dendrel.h"

typedef struct {
  guint64 value;
} Hash;

static void hash_bytes(Hash *hash, const void *bytes, size_t length) {
  const unsigned char *p = (const unsigned char *)bytes;
  for (size_t i = 0; i < length; ++i) {
    hash->value ^= p[i];
    hash->value *= 0x100000001b3ULL;
  }
}

/* One output: its length, its bytes, or the error that replaced it. */
static void hash_output(Hash *hash, const char *text, gsize length, const GError *error) {
  char head[64];
  int n;
  if (text) {
    n = snprintf(head, sizeof head, "|%" G_GSIZE_FORMAT ":", length);
    hash_bytes(hash, head, (size_t)n);
    hash_bytes(hash, text, length);
  } else {
    n = snprintf(head, sizeof head, "|error %d:", error ? error->code : -1);
    hash_bytes(hash, head, (size_t)n);
    if (error) hash_bytes(hash, error->message, strlen(error->message));
  }
}

static void hash_get_xml(Hash *hash, DendrelNode *node) {
  char *text = dendrel_get_xml(node);
  hash_output(hash, text, text ? strlen(text) : 0, NULL);
  g_free(text);
}

static void hash_write(Hash *hash, const DendrelNode *node, int flags, int indent) {
  GError *error = NULL;
  gsize length = 0;
  char *text = dendrel_write_string(node, (DendrelWriteFlags)flags, indent, &length, &error);
  hash_output(hash, text, length, error);
  g_free(text);
  if (error) g_error_free(error);
}

/* every: all settings, else a few; indented: also those with line starts,
 * whose indentation grows with depth times nodes. */
static void hash_writes(Hash *hash, const DendrelNode *node, int every, int indented) {
  for (int flags = 0; flags < 16; ++flags)
    for (int indent = -1; indent <= 16; ++indent)
      if ((every || indent == 2 || flags == 0) &&
          (indented || (flags & DENDREL_WRITE_COMPACT)))
        hash_write(hash, node, flags, indent);
}

/* Whether the indentation of node's subtree stays below a bound, so that
 * a chain a million deep is written compact only. */
static int indentation_is_small(DendrelNode *node) {
  GList *all = dendrel_get_all_tags(node);
  guint64 total = 0;
  for (GList *link = all; link; link = link->next)
    total += (guint64)((DendrelNode *)link->data)->depth;
  g_list_free(all);
  return total < 4000000;
}

/* hash[0] takes dendrel_get_xml(), hash[1] dendrel_write_string(). */
static void hash_tree(Hash *hash, DendrelNode *top, int every) {
  int indented = indentation_is_small(top);
  if (indented) hash_get_xml(&hash[0], top);
  hash_writes(&hash[1], top, every, indented);
  if (!top->children) return;
  DendrelNode *child = (DendrelNode *)top->children->data;
  if (!child) return;
  if (indented) hash_get_xml(&hash[0], child);
  hash_writes(&hash[1], child, every, indented);
  DendrelNode *deep = child;
  while (deep->children && deep->children->data) deep = (DendrelNode *)deep->children->data;
  if (indented) hash_get_xml(&hash[0], deep);
}

/* ---- Trees made by hand ------------------------------------------------- */

static const char *const kNames[] = {
    "a", "b", "item", "p:x", "xml:lang", "xmlns", "xmlns:p", "", "a b", "1a", ":x",
    "a:b:c", "caf\xc3\xa9", "\xc2\xaa", "x\xff", "urn:u*loc", "urn:v*p:q",
    "http://www.w3.org/XML/1998/namespace*lang", "*q", "a\"b<c&d",
};
static const char *const kGoodNames[] = {"a", "b", "item", "p:x", "e\xc3\xa9"};
static const char *const kValues[] = {
    "", "plain", "a&b<c>d\"e'f", "tab\there", "line\nfeed", "cr\rhere", "\x01", "\x7f",
    "\xc2\x80\xc2\x85", "\xef\xbf\xbe", "caf\xc3\xa9", "\xe2\x82", "urn:u", "urn:v",
    "http://www.w3.org/XML/1998/namespace", "http://www.w3.org/2000/xmlns/",
};
static const char *const kTexts[] = {
    NULL, "", "hello", "a<b", "]a<b", "a<b]c", "a]]>b", "a & b\nc < d\n]]>", "&", "x\r\ny",
    "a\rb", " lead and trail ", "\n\nblank lines\n\n", "\x01", "caf\xc3\xa9 \xc2\x85",
    "\xef\xbf\xbf", "]]", "a\n&\n<\nb", "tab\tin text", "\x7f del",
};
static const char *const kUris[] = {NULL, NULL, NULL, "urn:u", "urn:v", "",
                                    "http://www.w3.org/XML/1998/namespace",
                                    "http://www.w3.org/2000/xmlns/"};

#define COUNT(array) (sizeof(array) / sizeof(array)[0])
#define PICK(random, array) (array)[g_rand_int_range((random), 0, (gint32)COUNT(array))]

static DendrelNode *made_tree(GRand *random) {
  int count = g_rand_int_range(random, 1, 40);
  DendrelNode **nodes = g_new(DendrelNode *, count);
  for (int i = 0; i < count; ++i) {
    DendrelNode *node = dendrel_create_node();
    /* Mostly names that write, so that the rest of the tree is reached. */
    if (g_rand_int_range(random, 0, 8))
      dendrel_set_name(node, PICK(random, kGoodNames));
    else if (g_rand_boolean(random))
      dendrel_set_name(node, PICK(random, kNames));
    const char *uri = PICK(random, kUris);
    if (uri) dendrel_set_namespace(node, uri);
    if (g_rand_boolean(random)) dendrel_set_text(node, PICK(random, kTexts));
    for (int n = g_rand_int_range(random, 0, 4); n > 0; --n)
      dendrel_add_attribute(node, g_rand_boolean(random) ? PICK(random, kGoodNames) : PICK(random, kNames),
                            PICK(random, kValues));
    if (i) dendrel_add_child(nodes[g_rand_int_range(random, 0, i)], node);
    nodes[i] = node;
  }
  DendrelNode *top = nodes[0];
  g_free(nodes);
  return top;
}

/* ---- Main --------------------------------------------------------------- */

static void put_line(Hash *all, const char *name, const Hash *hash) {
  char line[64];
  fputs(name, stdout);
  for (int i = 0; i < 2; ++i) {
    int n = snprintf(line, sizeof line, " %016" G_GINT64_MODIFIER "x", hash[i].value);
    hash_bytes(&all[i], name, strlen(name));
    hash_bytes(&all[i], line, (size_t)n);
    fputs(line, stdout);
  }
  fputs("\n", stdout);
}

int main(int argc, char **argv) {
  (void)argv;
  if (argc > 1) {
    fputs("usage: find DIR -name '*.xml' | sort | write_hashes > hashes.txt\n", stderr);
    return 2;
  }
  Hash all[2] = {{0xcbf29ce484222325ULL}, {0xcbf29ce484222325ULL}};
  char path[4096];
  while (fgets(path, sizeof path, stdin)) {
    path[strcspn(path, "\n")] = '\0';
    if (!path[0]) continue;
    gchar *contents = NULL;
    gsize length = 0;
    if (!g_file_get_contents(path, &contents, &length, NULL)) continue;
    Hash hash[2] = {{0xcbf29ce484222325ULL}, {0xcbf29ce484222325ULL}};
    int every = length <= 1000000;
    for (int reading = 0; reading < 4; ++reading) {
      DendrelParseFlags flags = (DendrelParseFlags)((reading & 1 ? DENDREL_PARSE_NO_NS : 0) |
                                                    (reading & 2 ? DENDREL_PARSE_TEXT_RUNS : 0));
      DendrelNode *tree = dendrel_parse_data(contents, (gssize)length, flags, NULL);
      for (int i = 0; i < 2; ++i) hash_bytes(&hash[i], tree ? "|tree" : "|none", 5);
      if (tree) hash_tree(hash, tree, every);
      dendrel_free_tree(tree);
    }
    g_free(contents);
    put_line(all, path, hash);
  }
  GRand *random = g_rand_new_with_seed(19);
  for (int i = 0; i < 400; ++i) {
    Hash hash[2] = {{0xcbf29ce484222325ULL}, {0xcbf29ce484222325ULL}};
    DendrelNode *tree = made_tree(random);
    hash_tree(hash, tree, 1);
    dendrel_free_tree(tree);
    char name[32];
    snprintf(name, sizeof name, "made-%03d", i);
    put_line(all, name, hash);
  }
  g_rand_free(random);
  printf("all %016" G_GINT64_MODIFIER "x %016" G_GINT64_MODIFIER "x\n", all[0].value,
         all[1].value);
  return 0;
}
