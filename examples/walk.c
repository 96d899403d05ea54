/*
 * walk: visits a tree with both of the library's walks and lists it whole.
 *
 *   walk [FILE]        (without FILE, a small built-in document)
 *
 * dendrel_iterate_depth visits in document order (pre-order);
 * dendrel_iterate_width visits all children of a node as one run before
 * their own children.
 */
#include <dendrel.h>
#include <stdio.h>

static const char kSample[] = "<root><a><a1><a11/></a1><a2/></a><b><b1/></b></root>";

/* A visitor: the node first, then the walk's user data. */
static void print_indented(gpointer data, gpointer user_data) {
  const DendrelNode *node = data;
  int *visits = user_data;
  printf("%*s%s\n", 2 * node->depth, "", node->name ? node->name : "(unnamed)");
  ++*visits;
}

static void print_in_line(gpointer data, gpointer user_data) {
  const DendrelNode *node = data;
  (void)user_data;
  printf(" %s", node->name ? node->name : "(unnamed)");
}

int main(int argc, char **argv) {
  DendrelNode *root = argc > 1 ? dendrel_load_file(argv[1]) : dendrel_parse_string(kSample);
  GList *all;
  int visits = 0;

  if (!root) {
    fprintf(stderr, "walk: cannot load %s\n", argc > 1 ? argv[1] : "the sample");
    return 1;
  }
  printf("pre-order walk:\n");
  dendrel_iterate_depth(root, print_indented, &visits);

  printf("\nsibling runs:");
  dendrel_iterate_width(root, print_in_line, NULL);

  all = dendrel_get_all_tags(root);
  printf("\n\n%u nodes listed, %d visited\n", g_list_length(all), visits);
  g_list_free(all);

  dendrel_free_tree(root);
  return visits == 0;
}
