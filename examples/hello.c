/*
 * Parses a string, fills its empty second book and prints the tree.
 */
#include <dendrel.h>
#include <stdio.h>

int main(void) {
  DendrelNode *root = dendrel_parse_string("<shop><book id='1'>Tides</book><book id='2'/></shop>");
  DendrelNode *book = dendrel_find_tag_with_attribute(root, "book", "id", "2");
  dendrel_set_text(book, "Salt & Roads");
  char *xml = dendrel_get_xml(root);
  fputs(xml, stdout);
  /* The caller frees this string separately from the tree. */
  g_free(xml);
  dendrel_free_tree(root);
  return 0;
}
