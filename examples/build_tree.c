/*
 * build_tree: builds a small document by hand, without any XML text, and
 * prints it. Every string handed to the library is copied, so the program
 * may reuse its own buffers at once.
 */
#include <dendrel.h>
#include <stdio.h>

static DendrelNode *element(DendrelNode *parent, const char *name, const char *text) {
  DendrelNode *node = dendrel_create_node();
  dendrel_set_name(node, name);
  dendrel_set_text(node, text); /* null leaves the element without text */
  if (parent) {
    dendrel_set_namespace(node, parent->namespace_uri);
    dendrel_add_child(parent, node);
  }
  return node;
}

int main(void) {
  static const char *const stations[][3] = {
      {"ST-01", "Harbour Mole", "12.4"},
      {"ST-02", "Lighthouse Point", "14.1"},
      {"ST-03", "Inner Basin", "11.8"},
  };
  char id[8];
  DendrelNode *report, *readings, *reading;
  char *xml;
  size_t i;

  report = element(NULL, "report", NULL);
  dendrel_set_namespace(report, "urn:example:weather");
  dendrel_add_attribute(report, "date", "2024-06-02");
  element(report, "title", "Sea temperatures at noon & at dusk");

  readings = element(report, "readings", NULL);
  dendrel_add_attribute(readings, "unit", "celsius");
  for (i = 0; i < sizeof stations / sizeof stations[0]; ++i) {
    reading = element(readings, "reading", stations[i][2]);
    snprintf(id, sizeof id, "%s", stations[i][0]);
    dendrel_add_attribute(reading, "station", id);
    dendrel_add_attribute(reading, "place", stations[i][1]);
  }

  /* Setting an attribute again replaces it and moves it to the end. */
  dendrel_add_attribute(report, "status", "draft");
  dendrel_add_attribute(report, "status", "final");

  xml = dendrel_get_xml(report);
  fputs(xml, stdout);
  g_free(xml);
  printf("depth of the last reading: %d\n", reading->depth);

  dendrel_free_tree(report);
  return 0;
}
