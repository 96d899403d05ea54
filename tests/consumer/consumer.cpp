// The header as a C++ program sees it: C linkage, noexcept functions, and
// records laid out as the C side lays them out.
#include <dendrel.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>

static_assert(noexcept(dendrel_create_node()), "exports are noexcept");
static_assert(noexcept(dendrel_free_tree(nullptr)), "exports are noexcept");
static_assert(std::is_standard_layout<DendrelNode>::value, "DendrelNode is a C record");
static_assert(std::is_standard_layout<DendrelAttribute>::value, "DendrelAttribute is a C record");
// Callers read the fields directly, so their order is part of the interface.
static_assert(offsetof(DendrelNode, parent) == 0, "parent comes first");
static_assert(offsetof(DendrelNode, parent) < offsetof(DendrelNode, name) &&
                  offsetof(DendrelNode, name) < offsetof(DendrelNode, text) &&
                  offsetof(DendrelNode, text) < offsetof(DendrelNode, attributes) &&
                  offsetof(DendrelNode, attributes) < offsetof(DendrelNode, children) &&
                  offsetof(DendrelNode, children) < offsetof(DendrelNode, namespace_uri) &&
                  offsetof(DendrelNode, namespace_uri) < offsetof(DendrelNode, depth),
              "DendrelNode fields in their documented order");
static_assert(offsetof(DendrelAttribute, name) == 0 &&
                  offsetof(DendrelAttribute, name) < offsetof(DendrelAttribute, value),
              "DendrelAttribute fields in their documented order");

int main() {
  DendrelNode *top = dendrel_create_node();
  DendrelNode *child = dendrel_create_node();
  dendrel_set_name(child, "child");
  dendrel_add_child(top, child);
  dendrel_add_attribute(child, "k", "v");
  bool ok = child->depth == 1 && std::strcmp(child->name, "child") == 0 &&
            std::strcmp(dendrel_get_attribute_value(child, "k"), "v") == 0;
  dendrel_remove_node(child);
  ok = ok && top->children == nullptr;
  dendrel_free_tree(top);
  std::puts(ok ? "consumer (C++): ok" : "consumer (C++): FAILED");
  return ok ? 0 : 1;
}
