/* Builds and releases a small tree through the installed header and
 * library alone; compiled as strict C99, so the header must be C99 too. */
#include <dendrel.h>
#include <stdio.h>
#include <string.h>

static int failures = 0;

static void expect(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "consumer: %s\n", what);
    ++failures;
  }
}

int main(void) {
  DendrelNode *top = dendrel_create_node();
  DendrelNode *item = dendrel_create_node();
  const DendrelAttribute *attribute;

  dendrel_set_name(top, "catalog");
  dendrel_set_name(item, "item");
  dendrel_add_attribute(item, "id", "42");
  dendrel_add_child(top, item);

  expect(item->parent == top && item->depth == 1, "child linked at depth 1");
  expect(top->children != NULL && top->children->data == item, "child listed");
  attribute = dendrel_get_attribute(item, "id");
  expect(attribute != NULL && strcmp(attribute->value, "42") == 0, "attribute read back");
  expect(dendrel_get_attribute_value(item, "ID") == NULL, "attribute names are exact");

  dendrel_free_tree(top);
  if (failures == 0) puts("consumer: ok");
  return failures == 0 ? 0 : 1;
}
