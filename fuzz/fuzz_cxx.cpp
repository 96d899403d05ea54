// libFuzzer entry point for the C++ face (dendrel.hpp) against the C calls
// it wraps. The input is a document; its bytes also steer the rest:
//   - the ranges and views give what the C records hold (names, texts,
//     attributes in order, children in order, each element once);
//   - select and path::values give what dendrel_select and
//     dendrel_path_select_values give, and the same errors;
//   - setters with views cut from the input (NUL bytes included) change a
//     field exactly when they report true; a copy appended and a child
//     removed keep the tree whole;
//   - what tree::write gives reads back with the tree's flags as a tree
//     that writes the same text again (after the blanks at the ends of
//     texts set by hand are trimmed by the first read), or write refused
//     the tree as unwritable.
#include <dendrel.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The face only, without the library's internal headers (whose namespaces
// would hide the face's names here): its own steering bytes.
class Steer {
 public:
  Steer(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  size_t pick(size_t n) {
    size_t value = byte();
    value = (value << 8) | byte();
    return value % n;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "fuzz_cxx: %s\n", what);
  std::abort();
}

void check_views(dendrel::node top) {
  std::vector<dendrel::node> stack{top};
  while (!stack.empty()) {
    dendrel::node n = stack.back();
    stack.pop_back();
    const DendrelNode *c = n.c_node();
    if (n.name() != (c->name ? c->name : "") || n.text() != (c->text ? c->text : "") ||
        n.namespace_uri() != (c->namespace_uri ? c->namespace_uri : "") || n.depth() != c->depth)
      fail("a view differs from its record");
    GList *l = c->attributes;
    for (dendrel::attribute a : n.attributes()) {
      const DendrelAttribute *r = static_cast<const DendrelAttribute *>(l->data);
      if (a.name != r->name || a.value != r->value) fail("an attribute view differs");
      auto found = n.attribute(a.name);
      const char *value = dendrel_get_attribute_value(const_cast<DendrelNode *>(c), r->name);
      if (!found || *found != value) fail("attribute() differs from dendrel_get_attribute_value");
      l = l->next;
    }
    if (l) fail("attributes() ends early");
    l = c->children;
    dendrel::node previous;
    for (dendrel::node child : n.children()) {
      if (child.c_node() != l->data || child.parent() != n || child.previous_sibling() != previous)
        fail("children() differs from the list");
      previous = child;
      stack.push_back(child);
      l = l->next;
    }
    if (l) fail("children() ends early");
  }
}

void check_select(dendrel::node top, const std::string &expression) {
  GError *e = nullptr;
  GList *c = dendrel_select(top.c_node(), expression.c_str(), &e);
  try {
    std::vector<dendrel::node> found = top.select(expression);
    if (e) fail("select found what dendrel_select refused");
    GList *l = c;
    for (dendrel::node n : found) {
      if (!l || l->data != n.c_node()) fail("select differs from dendrel_select");
      l = l->next;
    }
    if (l) fail("select ends early");
    if (top.select_first(expression) != (c ? dendrel::node(static_cast<DendrelNode *>(c->data)) : dendrel::node()))
      fail("select_first differs");
  } catch (const dendrel::error &err) {
    if (!e || err.code() != e->code || err.what() != std::string(e->message)) fail("select threw otherwise");
  }
  if (e) g_error_free(e);
  g_list_free(c);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv) {
  // GLib's slices would hide a leaked list from LeakSanitizer.
  if (!std::getenv("G_SLICE")) {
    setenv("G_SLICE", "always-malloc", 1);
    execv("/proc/self/exe", *argv);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char *>(data), size);
  const DendrelParseFlags models[] = {DENDREL_PARSE_TEXT_RUNS, DENDREL_PARSE_DEFAULT,
                                      DENDREL_PARSE_NO_NS | DENDREL_PARSE_TEXT_RUNS, DENDREL_PARSE_NO_NS};
  DendrelParseFlags flags = models[data[size - 1] & 3];
  dendrel::error_info err;
  dendrel::tree doc = dendrel::parse(input, err, flags);
  if (!doc) {
    if (!err) fail("no tree and no error");
    return 0;
  }
  dendrel::node top = doc.root();
  check_views(top);

  std::string first = std::string(top.first_child() ? top.first_child().name() : top.name());
  const std::string expressions[] = {"//*[@*]", "/*/*[last()]", "//" + first + "[1]/..", "//" + first + "[",
                                     "//q:x"};
  for (const std::string &expression : expressions) check_select(top, expression);

  // Edits with pieces of the input, NULs included.
  std::vector<dendrel::node> all;
  GList *list = dendrel_get_all_tags(top.c_node());
  for (GList *i = list; i; i = i->next) all.emplace_back(static_cast<DendrelNode *>(i->data));
  g_list_free(list);
  Steer steer(data, size);
  for (int round = 0; round < 4; ++round) {
    dendrel::node n = all[steer.pick(all.size())];
    std::size_t at = steer.pick(size), length = steer.pick(24);
    std::string_view piece = input.substr(at, length);
    bool has_nul = piece.find('\0') != std::string_view::npos;
    std::string before(n.text());
    switch (steer.byte() % 4) {
      case 0:
        if (n.set_text(piece) == has_nul || n.text() != (has_nul ? std::string_view(before) : piece))
          fail("set_text");
        break;
      case 1:
        if (n.set_attribute("k", piece) == has_nul || (!has_nul && n.attribute("k") != piece))
          fail("set_attribute");
        break;
      case 2:
        if (n.append_child(n.copy(flags)).depth() != (n.depth() + 1)) fail("append_child(copy)");
        all.clear();
        all.push_back(top);
        break;
      default:
        if (n.first_child()) {
          n.first_child().remove();
          all.clear();
          all.push_back(top);
        }
        break;
    }
  }
  check_views(top);

  // Text set by hand may have blanks at its ends, which the next read
  // trims; from the first read back on, the text is a fixed point.
  try {
    std::string once = doc.write();
    std::string twice = dendrel::parse(once, flags).write();
    std::string thrice = dendrel::parse(twice, flags).write();
    if (twice != thrice) fail("what write gives does not read back as the same text");
  } catch (const dendrel::error &e) {
    if (e.code() != DENDREL_ERROR_UNWRITABLE) fail("write threw for another reason");
  }
  return 0;
}
