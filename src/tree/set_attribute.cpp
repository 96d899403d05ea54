// dendrel_set_attribute: a value set where the attribute stands.
#include "dendrel.h"

extern "C" void dendrel_set_attribute(DendrelNode *node, const char *name,
                                      const char *value) noexcept {
  if (!node || !name || !value) return;
  for (GList *link = node->attributes; link; link = link->next) {
    auto *attribute = static_cast<DendrelAttribute *>(link->data);
    if (!attribute || !attribute->name || !g_str_equal(attribute->name, name)) continue;
    // Copy first: value may be the attribute's own.
    char *copy = g_strdup(value);
    g_free(attribute->value);
    attribute->value = copy;
    return;
  }
  dendrel_add_attribute(node, name, value);
}
