/*
 * demo: a tour of dendrel on a bookshop's stock list.
 *
 *   demo [FILE]        (FILE defaults to examples/catalog.xml)
 *
 * Loads the document, prints it back, looks books up by element name and by
 * attribute, changes the stock, and frees the tree.
 */
#include <dendrel.h>
#include <stdio.h>

static void print_tree(const char *heading, DendrelNode *root) {
  char *xml = dendrel_get_xml(root);
  printf("== %s\n%s", heading, xml);
  g_free(xml);
}

/* The text of the first element of that name below node, or a dash. */
static const char *text_of(DendrelNode *node, const char *name) {
  DendrelNode *found = dendrel_find_tag(node, name);
  return found && found->text ? found->text : "-";
}

static void print_book(DendrelNode *book) {
  const char *stock = dendrel_get_attribute_value(book, "stock");
  printf("  %-6s %-34s %-16s %6s EUR  stock %s\n", dendrel_get_attribute_value(book, "id"),
         text_of(book, "title"), text_of(book, "creator"), text_of(book, "price"),
         stock ? stock : "n/a");
}

static void list_books(DendrelNode *root) {
  GList *books = dendrel_find_tags(root, "book");
  GList *link;
  printf("\n== %u books\n", g_list_length(books));
  for (link = books; link; link = link->next) print_book(link->data);
  g_list_free(books); /* the list only: the nodes belong to the tree */
}

static void list_special_books(DendrelNode *root) {
  GList *paperbacks = dendrel_find_tags_with_attribute(root, "book", "format", "paperback");
  GList *unstocked = dendrel_find_tags_with_attribute(root, "book", "stock", NULL);
  GList *link;
  printf("\n== paperbacks\n");
  for (link = paperbacks; link; link = link->next) print_book(link->data);
  printf("\n== books without a stock count\n");
  for (link = unstocked; link; link = link->next) print_book(link->data);
  g_list_free(paperbacks);
  g_list_free(unstocked);
}

/* A delivery: one more copy of b-201, and a new book on the Fiction shelf. */
static void receive_delivery(DendrelNode *root) {
  DendrelNode *book = dendrel_find_tag_with_attribute(root, "book", "id", "b-201");
  DendrelNode *shelf = dendrel_find_tag_with_attribute(root, "shelf", "name", "Fiction");
  DendrelNode *added, *title, *price;

  if (book) {
    DendrelNode *note = dendrel_find_tag(book, "note");
    dendrel_add_attribute(book, "stock", "1"); /* replaces the old count */
    dendrel_remove_node(note);                 /* null when there is none */
  }
  if (!shelf) return;
  added = dendrel_create_node();
  dendrel_set_name(added, "book");
  dendrel_set_namespace(added, shelf->namespace_uri);
  dendrel_add_attribute(added, "id", "b-203");
  dendrel_add_attribute(added, "format", "paperback");
  dendrel_add_attribute(added, "stock", "3");
  title = dendrel_create_node();
  dendrel_set_name(title, "title");
  dendrel_set_namespace(title, "http://purl.org/dc/elements/1.1/");
  dendrel_set_text(title, "Night Ferry to Rosslare");
  dendrel_add_child(added, title);
  price = dendrel_create_node();
  dendrel_set_name(price, "price");
  dendrel_set_namespace(price, shelf->namespace_uri);
  dendrel_set_text(price, "9.50");
  dendrel_add_child(added, price);
  dendrel_add_child(shelf, added);
}

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "examples/catalog.xml";
  DendrelNode *root = dendrel_load_file(path);
  if (!root) {
    fprintf(stderr, "demo: cannot load %s (missing, unreadable or holding no element)\n", path);
    return 1;
  }
  print_tree("the document as loaded", root);
  list_books(root);
  list_special_books(root);

  receive_delivery(root);
  printf("\n");
  print_tree("after the delivery", root);
  list_books(root);

  dendrel_free_tree(root);
  return 0;
}
