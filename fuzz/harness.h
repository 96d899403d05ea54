// Bodies of the fuzz targets. The libFuzzer entry points in this directory
// and the regression replay in tests/hostile_test.cpp both call them, so a
// reproducer kept in fuzz/regressions/ runs in every test build (plain,
// sanitizers, valgrind), not only under libFuzzer.
//
// Every input is split at its first zero byte: the bytes before it are the
// document (the string functions stop there anyway), the bytes after it
// steer the edits. An input without a zero byte steers with its own bytes,
// so the seed corpus of plain XML files exercises the edits too.
//
// A broken promise of the library aborts, so that libFuzzer keeps the input.
#ifndef DENDREL_FUZZ_HARNESS_H
#define DENDREL_FUZZ_HARNESS_H

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "dendrel.h"
// The node record's private part is checked against the lists it mirrors.
#include "../src/tree/node_record.h"

#define DENDREL_FUZZ_CHECK(condition)                                                    \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace dendrel_fuzz {

// GLib 2.74 serves list elements from its slice allocator, which hides them
// from LeakSanitizer and valgrind; with G_SLICE=always-malloc a leaked GList
// shows. GLib reads the variable while it loads, before any code of ours
// runs, so a fuzz target that finds it unset sets it and starts itself
// again; should that fail, it goes on without.
inline void ensure_plain_malloc(char **argv) {
  if (std::getenv("G_SLICE")) return;
  setenv("G_SLICE", "always-malloc", 1);
  execv("/proc/self/exe", argv);
}

// Bytes that steer the edits; reads past the end give 0.
class Steer {
 public:
  Steer(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool done() const { return pos_ >= size_; }
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // An index below n (n > 0).
  size_t pick(size_t n) {
    size_t value = byte();
    value = (value << 8) | byte();
    return value % n;
  }
  // A short string: either one of a few that matter to the library (markup
  // characters, the namespace separator, C1 controls, broken UTF-8) or raw
  // bytes, which may well be invalid UTF-8.
  std::string text() {
    static const char *const kKnown[] = {
        "",         "a",        "xmlns", "xmlns:p",
        "urn:a",    "*",        "a*b",   "<&>'\"",
        "\xc2\x80", "\xc2\x85", "\xe0",  "\xf4\x90\x80\x80",
        "\x01",     " x ",      "]]>",   "http://www.w3.org/XML/1998/namespace"};
    uint8_t choice = byte();
    if (choice < sizeof kKnown / sizeof *kKnown) return kKnown[choice];
    std::string s;
    for (size_t n = byte() % 12; n > 0; --n) {
      uint8_t b = byte();
      s.push_back(static_cast<char>(b ? b : 'z'));
    }
    return s;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

struct Input {
  std::string document;  // no zero byte inside
  Steer steer;
};

inline Input split(const uint8_t *data, size_t size) {
  const void *zero = std::memchr(data, 0, size);
  if (!zero) return {std::string(reinterpret_cast<const char *>(data), size), Steer(data, size)};
  size_t doc = static_cast<size_t>(static_cast<const uint8_t *>(zero) - data);
  return {std::string(reinterpret_cast<const char *>(data), doc),
          Steer(data + doc + 1, size - doc - 1)};
}

// Pre-order without recursion, start node first.
inline std::vector<DendrelNode *> pre_order(DendrelNode *top) {
  std::vector<DendrelNode *> out;
  if (!top) return out;
  out.push_back(top);
  std::vector<GList *> pending;
  GList *link = top->children;
  for (;;) {
    if (!link) {
      if (pending.empty()) break;
      link = pending.back();
      pending.pop_back();
      continue;
    }
    auto *node = static_cast<DendrelNode *>(link->data);
    out.push_back(node);
    if (node->children) {
      pending.push_back(link->next);
      link = node->children;
    } else {
      link = link->next;
    }
  }
  return out;
}

inline bool same_string(const char *a, const char *b) {
  return a == b || (a && b && std::strcmp(a, b) == 0);
}

inline bool has_char(const char *s, char c) { return s && std::strchr(s, c); }

// Checks what the library promises about every tree it leaves behind: each
// child stands once in its parent's list and points back to it, depths count
// from the top, list links are consistent, no node is reached twice (no
// cycle, no node in two lists), attribute records are complete and their
// names unique. The node record's private part agrees with the lists: each
// node's own list element and its last child, and the sibling functions
// that read them. Returns the number of nodes.
inline size_t check_tree(DendrelNode *top) {
  DENDREL_FUZZ_CHECK(top);
  DENDREL_FUZZ_CHECK(top->parent == nullptr);
  DENDREL_FUZZ_CHECK(top->depth == 0);
  DENDREL_FUZZ_CHECK(dendrel::tree::self_link(top) == nullptr);
  DENDREL_FUZZ_CHECK(!dendrel_next_sibling(top) && !dendrel_previous_sibling(top));
  std::unordered_set<const DendrelNode *> seen;
  std::vector<DendrelNode *> stack{top};
  while (!stack.empty()) {
    DendrelNode *node = stack.back();
    stack.pop_back();
    DENDREL_FUZZ_CHECK(seen.insert(node).second);
    GList *previous = nullptr;
    for (GList *link = node->children; link; link = link->next) {
      DENDREL_FUZZ_CHECK(link->prev == previous);
      auto *child = static_cast<DendrelNode *>(link->data);
      DENDREL_FUZZ_CHECK(child);
      DENDREL_FUZZ_CHECK(child->parent == node);
      DENDREL_FUZZ_CHECK(child->depth == node->depth + 1);
      DENDREL_FUZZ_CHECK(dendrel::tree::self_link(child) == link);
      DENDREL_FUZZ_CHECK(dendrel_previous_sibling(child) == (previous ? previous->data : nullptr));
      DENDREL_FUZZ_CHECK(dendrel_next_sibling(child) == (link->next ? link->next->data : nullptr));
      stack.push_back(child);
      previous = link;
    }
    DENDREL_FUZZ_CHECK(dendrel::tree::last_child(node) == previous);
    std::unordered_set<std::string> names;
    previous = nullptr;
    for (GList *link = node->attributes; link; link = link->next) {
      DENDREL_FUZZ_CHECK(link->prev == previous);
      auto *attribute = static_cast<DendrelAttribute *>(link->data);
      DENDREL_FUZZ_CHECK(attribute && attribute->name && attribute->value);
      DENDREL_FUZZ_CHECK(names.insert(attribute->name).second);
      previous = link;
    }
  }
  return seen.size();
}

// The indentation alone of a tree's text grows with the square of its
// height (two spaces per level on every line), so a few kilobytes of nested
// start tags ask for gigabytes of output. Trees whose text would exceed this
// many bytes of indentation are walked and edited but not written.
constexpr size_t kMaxIndentBytes = size_t{32} << 20;

inline bool small_enough_to_write(DendrelNode *top) {
  size_t indent = 0;
  for (DendrelNode *node : pre_order(top)) {
    indent += 4 * static_cast<size_t>(node->depth);
    if (indent > kMaxIndentBytes) return false;
  }
  return true;
}

enum class Compare { kShape, kFull };

// Walks two trees side by side. kShape compares what a round trip through
// text keeps exactly: element names, attribute names in order, the number
// of children, whether a node has text and whether it has a namespace URI.
// kFull compares every field but the link pointers.
// depth_shift is what a's depths exceed b's by (a copy of an inner node).
inline bool same_tree(DendrelNode *a, DendrelNode *b, Compare how, int depth_shift = 0) {
  std::vector<DendrelNode *> left = pre_order(a), right = pre_order(b);
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    DendrelNode *x = left[i], *y = right[i];
    if (!same_string(x->name, y->name) || x->depth != y->depth + depth_shift) return false;
    if (g_list_length(x->children) != g_list_length(y->children)) return false;
    if ((x->text == nullptr) != (y->text == nullptr)) return false;
    if ((x->namespace_uri == nullptr) != (y->namespace_uri == nullptr)) return false;
    if (how == Compare::kFull &&
        (!same_string(x->text, y->text) || !same_string(x->namespace_uri, y->namespace_uri)))
      return false;
    GList *p = x->attributes, *q = y->attributes;
    for (; p && q; p = p->next, q = q->next) {
      auto *s = static_cast<DendrelAttribute *>(p->data);
      auto *t = static_cast<DendrelAttribute *>(q->data);
      if (!same_string(s->name, t->name)) return false;
      if (how == Compare::kFull && !same_string(s->value, t->value)) return false;
    }
    if (p || q) return false;
  }
  return true;
}

// Checks the walks and searches of a tree against the tree itself.
inline void check_walks(DendrelNode *start, Steer &steer) {
  std::vector<DendrelNode *> expected = pre_order(start);

  GList *all = dendrel_get_all_tags(start);
  size_t i = 0;
  for (GList *link = all; link; link = link->next, ++i)
    DENDREL_FUZZ_CHECK(i < expected.size() && link->data == expected[i]);
  DENDREL_FUZZ_CHECK(i == expected.size());
  g_list_free(all);

  std::vector<DendrelNode *> visited;
  auto collect = [](gpointer node, gpointer list) {
    static_cast<std::vector<DendrelNode *> *>(list)->push_back(static_cast<DendrelNode *>(node));
  };
  dendrel_iterate_depth(start, collect, &visited);
  DENDREL_FUZZ_CHECK(visited == expected);

  // Runs of siblings: the start node, then the children of each node of the
  // subtree, taken in pre-order.
  std::vector<DendrelNode *> runs{start};
  for (DendrelNode *node : expected)
    for (GList *link = node->children; link; link = link->next)
      runs.push_back(static_cast<DendrelNode *>(link->data));
  visited.clear();
  dendrel_iterate_width(start, collect, &visited);
  DENDREL_FUZZ_CHECK(visited == runs);

  // Search by a name and an attribute taken from the tree.
  DendrelNode *probe = expected[steer.pick(expected.size())];
  if (probe->name) {
    std::string name = probe->name;
    std::vector<DendrelNode *> named;
    for (DendrelNode *node : expected)
      if (node->name && name == node->name) named.push_back(node);
    GList *found = dendrel_find_tags(start, name.c_str());
    i = 0;
    for (GList *link = found; link; link = link->next, ++i)
      DENDREL_FUZZ_CHECK(i < named.size() && link->data == named[i]);
    DENDREL_FUZZ_CHECK(i == named.size());
    g_list_free(found);
    DENDREL_FUZZ_CHECK(dendrel_find_tag(start, name.c_str()) == named.front());

    const char *attribute_name = "absent";
    const char *attribute_value = nullptr;
    if (probe->attributes) {
      guint count = g_list_length(probe->attributes);
      auto *attribute =
          static_cast<DendrelAttribute *>(g_list_nth_data(probe->attributes, steer.pick(count)));
      attribute_name = attribute->name;
      if (steer.byte() & 1) attribute_value = attribute->value;
    }
    std::vector<DendrelNode *> filtered;
    for (DendrelNode *node : named)
      if (same_string(dendrel_get_attribute_value(node, attribute_name), attribute_value))
        filtered.push_back(node);
    found = dendrel_find_tags_with_attribute(start, name.c_str(), attribute_name, attribute_value);
    i = 0;
    for (GList *link = found; link; link = link->next, ++i)
      DENDREL_FUZZ_CHECK(i < filtered.size() && link->data == filtered[i]);
    DENDREL_FUZZ_CHECK(i == filtered.size());
    g_list_free(found);
    DENDREL_FUZZ_CHECK(
        dendrel_find_tag_with_attribute(start, name.c_str(), attribute_name, attribute_value) ==
        (filtered.empty() ? nullptr : filtered.front()));
    DENDREL_FUZZ_CHECK(!dendrel_find_tags_with_attribute(start, name.c_str(), nullptr, "x"));
  }
}

// Writes a top node and one of its nodes; the text of an inner node is the
// very part of the whole text that it stands for, indentation included.
inline void check_writing(DendrelNode *top, Steer &steer) {
  if (!small_enough_to_write(top)) return;
  char *whole = dendrel_get_xml(top);
  DENDREL_FUZZ_CHECK(whole);
  std::vector<DendrelNode *> nodes = pre_order(top);
  DendrelNode *inner = nodes[steer.pick(nodes.size())];
  char *part = dendrel_get_xml(inner);
  DENDREL_FUZZ_CHECK(part);
  DENDREL_FUZZ_CHECK(std::strstr(whole, part));
  char *again = dendrel_get_xml(top);
  DENDREL_FUZZ_CHECK(std::strcmp(whole, again) == 0);
  g_free(again);
  g_free(part);
  g_free(whole);
}

// ---- fuzz_tree ----------------------------------------------------------

struct WalkEdit {
  Steer *steer;
  DendrelNode *start;
  bool to_ancestor;  // append to a node on the path above, not the node itself
  int budget = 8;    // nodes the callback may still add
  size_t added = 0;
  size_t visits = 0;
};

// Adds nodes during a walk where the walk promises to reach them: beneath
// the node being visited or, in pre-order, beneath any node on the path
// from the start node to it (those lists have not been walked to their end).
inline void edit_during_walk(gpointer data, gpointer user_data) {
  auto *node = static_cast<DendrelNode *>(data);
  auto *edit = static_cast<WalkEdit *>(user_data);
  ++edit->visits;
  dendrel_add_attribute(node, "seen", node->name ? node->name : "");
  if (edit->budget <= 0 || (edit->steer->byte() & 3) != 0) return;
  DendrelNode *target = node;
  if (edit->to_ancestor) {
    int up = edit->steer->byte() % 4;
    while (up-- > 0 && target != edit->start && target->parent) target = target->parent;
  }
  DendrelNode *child = dendrel_create_node();
  dendrel_set_name(child, "added");
  dendrel_add_child(target, child);
  DENDREL_FUZZ_CHECK(child->parent == target);
  --edit->budget;
  ++edit->added;
}

inline bool is_self_or_ancestor(const DendrelNode *candidate, const DendrelNode *node) {
  for (; node; node = node->parent)
    if (node == candidate) return true;
  return false;
}

// Every function given null where it takes a node or a required string.
inline void call_with_nulls(DendrelNode *some) {
  dendrel_unlink_node(nullptr);
  dendrel_add_child(nullptr, some);
  dendrel_add_child(some, nullptr);
  dendrel_set_name(nullptr, "x");
  dendrel_set_text(nullptr, "x");
  dendrel_set_namespace(nullptr, "x");
  dendrel_add_attribute(nullptr, "a", "b");
  dendrel_add_attribute(some, nullptr, "b");
  dendrel_add_attribute(some, "a", nullptr);
  DENDREL_FUZZ_CHECK(!dendrel_get_attribute(nullptr, "a"));
  DENDREL_FUZZ_CHECK(!dendrel_get_attribute(some, nullptr));
  DENDREL_FUZZ_CHECK(!dendrel_get_attribute_value(some, nullptr));
  dendrel_remove_attribute(nullptr, "a");
  dendrel_remove_attribute(some, nullptr);
  dendrel_free_tree(nullptr);
  dendrel_remove_node(nullptr);
  dendrel_insert_before(nullptr, some);
  dendrel_insert_before(some, nullptr);
  dendrel_insert_after(nullptr, some);
  dendrel_insert_after(some, nullptr);
  dendrel_prepend_child(nullptr, some);
  dendrel_prepend_child(some, nullptr);
  DENDREL_FUZZ_CHECK(!dendrel_next_sibling(nullptr));
  DENDREL_FUZZ_CHECK(!dendrel_previous_sibling(nullptr));
  DENDREL_FUZZ_CHECK(!dendrel_copy_tree(nullptr));
  dendrel_iterate_depth(nullptr, edit_during_walk, nullptr);
  dendrel_iterate_depth(some, nullptr, nullptr);
  dendrel_iterate_width(nullptr, edit_during_walk, nullptr);
  dendrel_iterate_width(some, nullptr, nullptr);
  DENDREL_FUZZ_CHECK(!dendrel_get_all_tags(nullptr));
  DENDREL_FUZZ_CHECK(!dendrel_find_tags(nullptr, "a"));
  DENDREL_FUZZ_CHECK(!dendrel_find_tags(some, nullptr));
  DENDREL_FUZZ_CHECK(!dendrel_find_tag(some, nullptr));
  DENDREL_FUZZ_CHECK(!dendrel_get_xml(nullptr));
  DENDREL_FUZZ_CHECK(!dendrel_parse_string(nullptr));
  DENDREL_FUZZ_CHECK(!dendrel_parse_string_no_ns(nullptr));
  DENDREL_FUZZ_CHECK(!dendrel_load_file(nullptr));
  DENDREL_FUZZ_CHECK(!dendrel_load_file_no_ns(nullptr));
  dendrel_save_file(nullptr, "unused");
  dendrel_save_file(some, nullptr);
}

class Forest {
 public:
  ~Forest() {
    for (DendrelNode *top : tops_) dendrel_free_tree(top);
  }
  void adopt(DendrelNode *top) {
    if (top) tops_.push_back(top);
  }
  bool empty() const { return tops_.empty(); }
  std::vector<DendrelNode *> &tops() { return tops_; }
  std::vector<DendrelNode *> nodes() const {
    std::vector<DendrelNode *> all;
    for (DendrelNode *top : tops_) {
      std::vector<DendrelNode *> part = pre_order(top);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }
  // Drops from the list the nodes that are no longer tops.
  void forget_linked() {
    std::vector<DendrelNode *> kept;
    for (DendrelNode *top : tops_)
      if (!top->parent) kept.push_back(top);
    tops_.swap(kept);
  }
  void forget(DendrelNode *node) {
    for (size_t i = 0; i < tops_.size(); ++i)
      if (tops_[i] == node) {
        tops_.erase(tops_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
  }
  size_t check() const {
    size_t total = 0;
    for (DendrelNode *top : tops_) total += check_tree(top);
    return total;
  }

 private:
  std::vector<DendrelNode *> tops_;
};

// Replaces one string field, sometimes with its own string or a pointer
// into it, and checks the field holds a copy of what was passed.
inline void set_field(DendrelNode *node, int which, Steer &steer) {
  char *DendrelNode::*field = which == 0   ? &DendrelNode::name
                              : which == 1 ? &DendrelNode::text
                                           : &DendrelNode::namespace_uri;
  void (*setter)(DendrelNode *, const char *) = which == 0   ? dendrel_set_name
                                                : which == 1 ? dendrel_set_text
                                                             : dendrel_set_namespace;
  std::string fresh = steer.text();
  const char *argument = fresh.c_str();
  uint8_t how = steer.byte() % 4;
  const char *own = node->*field;
  if (how == 1) argument = nullptr;
  if (how == 2 && own) argument = own;
  if (how == 3 && own) argument = own + std::strlen(own) / 2;
  bool was_null = argument == nullptr;
  std::string expected = argument ? argument : "";
  setter(node, argument);
  if (was_null)
    DENDREL_FUZZ_CHECK(node->*field == nullptr);
  else
    DENDREL_FUZZ_CHECK(node->*field && expected == node->*field);
}

inline void edit_attributes(DendrelNode *node, Steer &steer) {
  auto *own = node->attributes ? static_cast<DendrelAttribute *>(g_list_nth_data(
                                     node->attributes, steer.pick(g_list_length(node->attributes))))
                               : nullptr;
  std::string fresh_name = steer.text(), fresh_value = steer.text();
  const char *name = fresh_name.c_str(), *value = fresh_value.c_str();
  switch (steer.byte() % 6) {
    case 0:
      break;
    case 1:  // the record's own strings, as arguments that replace it
      if (own) name = own->name, value = own->value;
      break;
    case 2:  // crossed: the value becomes a name, the name a value
      if (own) name = own->value, value = own->name;
      break;
    case 3:  // a new name with the value of a record that stays
      if (own) value = own->value;
      break;
    case 4: {  // remove, by the record's own name string
      std::string gone = own ? own->name : fresh_name;
      dendrel_remove_attribute(node, own ? own->name : name);
      DENDREL_FUZZ_CHECK(!dendrel_get_attribute(node, gone.c_str()));
      return;
    }
    case 5: {
      DendrelAttribute *found = dendrel_get_attribute(node, name);
      const char *found_value = dendrel_get_attribute_value(node, name);
      DENDREL_FUZZ_CHECK(found ? found_value == found->value : found_value == nullptr);
      if (own) DENDREL_FUZZ_CHECK(dendrel_get_attribute(node, own->name) == own);
      return;
    }
  }
  std::string expected_name = name, expected_value = value;
  guint before = g_list_length(node->attributes);
  bool present = dendrel_get_attribute(node, name) != nullptr;
  dendrel_add_attribute(node, name, value);
  GList *last = g_list_last(node->attributes);
  DENDREL_FUZZ_CHECK(last);
  auto *set = static_cast<DendrelAttribute *>(last->data);
  DENDREL_FUZZ_CHECK(expected_name == set->name && expected_value == set->value);
  DENDREL_FUZZ_CHECK(g_list_length(node->attributes) == before + (present ? 0 : 1));
  DENDREL_FUZZ_CHECK(dendrel_get_attribute(node, expected_name.c_str()) == set);
}

// The state of a node's links, to show that a call left them alone.
struct Place {
  DendrelNode *parent;
  int depth;
  GList *link;
  explicit Place(DendrelNode *node)
      : parent(node->parent), depth(node->depth), link(dendrel::tree::self_link(node)) {}
  bool operator==(const Place &other) const {
    return parent == other.parent && depth == other.depth && link == other.link;
  }
};

// Inserts node beside sibling or at the front of sibling's children: the
// node lands where asked, or, when the rules say so, nothing moves.
inline void insert_at(DendrelNode *sibling, DendrelNode *node, int how, Forest &forest) {
  Place before(node);
  if (how == 2) {
    bool refused = is_self_or_ancestor(node, sibling);
    dendrel_prepend_child(sibling, node);
    if (refused) {
      DENDREL_FUZZ_CHECK(Place(node) == before);
      return;
    }
    DENDREL_FUZZ_CHECK(node->parent == sibling && sibling->children->data == node);
    DENDREL_FUZZ_CHECK(!dendrel_previous_sibling(node));
    forest.forget_linked();
    return;
  }
  bool refused = !sibling->parent || node == sibling || is_self_or_ancestor(node, sibling->parent);
  (how == 0 ? dendrel_insert_before : dendrel_insert_after)(sibling, node);
  if (refused) {
    DENDREL_FUZZ_CHECK(Place(node) == before);
    return;
  }
  DENDREL_FUZZ_CHECK(node->parent == sibling->parent);
  DENDREL_FUZZ_CHECK(node->depth == sibling->depth);
  DENDREL_FUZZ_CHECK((how == 0 ? dendrel_next_sibling(node) : dendrel_previous_sibling(node)) ==
                     sibling);
  forest.forget_linked();
}

// A copy equals its source in every field, shares no string or record with
// it, and is a tree of its own.
inline void check_copy(DendrelNode *source, DendrelNode *copy) {
  DENDREL_FUZZ_CHECK(copy && copy != source);
  check_tree(copy);
  DENDREL_FUZZ_CHECK(same_tree(source, copy, Compare::kFull, source->depth));
  std::vector<DendrelNode *> from = pre_order(source), to = pre_order(copy);
  for (size_t i = 0; i < from.size(); ++i) {
    DendrelNode *x = from[i], *y = to[i];
    DENDREL_FUZZ_CHECK(x != y && (!x->name || x->name != y->name) && (!x->text || x->text != y->text));
    DENDREL_FUZZ_CHECK(dendrel::tree::extras_of(x) == dendrel::tree::extras_of(y));
    for (GList *p = x->attributes, *q = y->attributes; p && q; p = p->next, q = q->next)
      DENDREL_FUZZ_CHECK(p->data != q->data);
  }
}

// Size of the edit script for a forest of n nodes: every step checks the
// whole forest, so large documents get fewer steps.
inline int edit_steps(size_t n) {
  if (n > 200000) return 2;
  if (n > 20000) return 8;
  return 48;
}

inline void run_tree(const uint8_t *data, size_t size) {
  Input input = split(data, size);
  Steer &steer = input.steer;
  Forest forest;
  forest.adopt(dendrel_parse_string(input.document.c_str()));
  forest.adopt(dendrel_parse_string_no_ns(input.document.c_str()));
  // The explicit-length form reads past zero bytes and gives a tree exactly
  // when it reports no error.
  for (int flags : {DENDREL_PARSE_DEFAULT, DENDREL_PARSE_NO_NS}) {
    GError *error = nullptr;
    DendrelNode *tree =
        dendrel_parse_data(reinterpret_cast<const char *>(data), static_cast<gssize>(size),
                           static_cast<DendrelParseFlags>(flags), &error);
    DENDREL_FUZZ_CHECK((tree == nullptr) == (error != nullptr));
    if (error) {
      DENDREL_FUZZ_CHECK(error->message);
      g_error_free(error);
    }
    forest.adopt(tree);
  }
  if (forest.empty()) forest.adopt(dendrel_create_node());
  call_with_nulls(forest.tops().front());

  size_t count = forest.check();
  for (DendrelNode *top : forest.tops()) {
    check_walks(top, steer);
    check_writing(top, steer);
  }

  int steps = edit_steps(count);
  for (int step = 0; step < steps && !steer.done() && !forest.empty(); ++step) {
    std::vector<DendrelNode *> nodes = forest.nodes();
    DendrelNode *node = nodes[steer.pick(nodes.size())];
    int op = steer.byte() % 18;
    switch (op) {
      case 0: {
        DendrelNode *fresh = dendrel_create_node();
        if (steer.byte() & 1) dendrel_set_name(fresh, steer.text().c_str());
        forest.adopt(fresh);
        break;
      }
      case 1:
      case 2: {  // add or move, and now and then beneath the node's own subtree
        DendrelNode *parent = nodes[steer.pick(nodes.size())];
        if (steer.byte() & 1) {
          std::vector<DendrelNode *> below = pre_order(node);
          parent = below[steer.pick(below.size())];
        }
        if (is_self_or_ancestor(node, parent)) {
          DendrelNode *old_parent = node->parent;
          int old_depth = node->depth;
          GList *old_position = old_parent ? g_list_find(old_parent->children, node) : nullptr;
          dendrel_add_child(parent, node);
          DENDREL_FUZZ_CHECK(node->parent == old_parent && node->depth == old_depth);
          DENDREL_FUZZ_CHECK(!old_parent ||
                             g_list_find(old_parent->children, node) == old_position);
        } else {
          dendrel_add_child(parent, node);
          DENDREL_FUZZ_CHECK(node->parent == parent);
          DENDREL_FUZZ_CHECK(g_list_last(parent->children)->data == node);
          forest.forget_linked();
        }
        break;
      }
      case 3:
        if (node->parent) {
          dendrel_unlink_node(node);
          DENDREL_FUZZ_CHECK(!node->parent && node->depth == 0);
          forest.adopt(node);
        }
        break;
      case 4:
        if (!node->parent) forest.forget(node);
        dendrel_remove_node(node);
        break;
      case 5:  // an inner node's tree is not released; a top's is
        if (node->parent) {
          dendrel_free_tree(node);
        } else if (steer.byte() & 1) {
          forest.forget(node);
          dendrel_free_tree(node);
        }
        break;
      case 6:
      case 7:
      case 8:
        set_field(node, op - 6, steer);
        break;
      case 9:
      case 10:
        edit_attributes(node, steer);
        break;
      case 11:
      case 12: {  // every node added where the walk promises to go is visited
        size_t before = pre_order(node).size();
        bool depth_first = op == 11;
        WalkEdit edit{&steer, node, depth_first && (steer.byte() & 1) != 0};
        (depth_first ? dendrel_iterate_depth : dendrel_iterate_width)(node, edit_during_walk,
                                                                      &edit);
        DENDREL_FUZZ_CHECK(pre_order(node).size() == before + edit.added);
        DENDREL_FUZZ_CHECK(edit.visits == before + edit.added);
        break;
      }
      case 13: {
        DendrelNode *top = node;
        while (top->parent) top = top->parent;
        check_writing(top, steer);
        break;
      }
      case 14:
      case 15:
      case 16: {  // beside a node, now and then one of the node's own subtree
        DendrelNode *sibling = nodes[steer.pick(nodes.size())];
        if (steer.byte() & 1) {
          std::vector<DendrelNode *> below = pre_order(node);
          sibling = below[steer.pick(below.size())];
        }
        insert_at(sibling, node, op - 14, forest);
        break;
      }
      case 17: {  // the copy joins the forest and is edited like the rest
        DendrelNode *copy = dendrel_copy_tree(node);
        check_copy(node, copy);
        // Copies of copies would double the forest at every step.
        if (nodes.size() + pre_order(copy).size() <= 2 * count + 1024)
          forest.adopt(copy);
        else
          dendrel_free_tree(copy);
        break;
      }
    }
    forest.check();
  }
  for (DendrelNode *top : forest.tops()) {
    check_walks(top, steer);
    check_writing(top, steer);
  }
}

// ---- fuzz_roundtrip -----------------------------------------------------

// The write-and-reread property of the checked writer: for every document a
// reader accepts, in either mode and either text model, the text that
// dendrel_write_string() gives in any layout for that model reads back,
// through the same reader, as the same tree in every field; writing that
// tree gives the same text again; and the text is namespace-well-formed
// (expat accepts it in namespace mode) wherever the document itself was.
// Only a plain-mode tree of a document that breaks the namespace rules may
// be refused, as unwritable; and, in the default text model, a tree whose
// text holds a carriage return that an internal entity's &#13; put there:
// no form of it reads back in that model (a reference cuts a piece of its
// own, which the read trims away), so the writer must refuse it.
inline void round_trip(const std::string &document, DendrelParseFlags reading, bool namespaced,
                       Steer &steer) {
  DendrelNode *t1 = dendrel_parse_data(document.data(), static_cast<gssize>(document.size()),
                                       reading, nullptr);
  if (!t1) return;
  check_tree(t1);
  if (!small_enough_to_write(t1)) {
    dendrel_free_tree(t1);
    return;
  }
  static const struct {
    DendrelWriteFlags flags;
    int indent;
  } kLayouts[] = {
      {DENDREL_WRITE_DEFAULT, 2},
      {static_cast<DendrelWriteFlags>(DENDREL_WRITE_COMPACT | DENDREL_WRITE_SELF_CLOSE), 0},
      {static_cast<DendrelWriteFlags>(DENDREL_WRITE_DECLARATION | DENDREL_WRITE_SELF_CLOSE), -1},
      {DENDREL_WRITE_DEFAULT, 5},
  };
  const auto &layout = kLayouts[steer.byte() % 4];
  auto flags = static_cast<DendrelWriteFlags>(
      layout.flags | ((reading & DENDREL_PARSE_TEXT_RUNS) ? DENDREL_WRITE_TEXT_RUNS : 0));
  GError *error = nullptr;
  gsize length = 0;
  char *x1 = dendrel_write_string(t1, flags, layout.indent, &length, &error);
  if (!x1 && (reading & DENDREL_PARSE_NO_NS) && !namespaced &&
      g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_UNWRITABLE)) {
    g_error_free(error);
    dendrel_free_tree(t1);
    return;
  }
  if (!x1 && !(reading & DENDREL_PARSE_TEXT_RUNS) &&
      g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_UNWRITABLE)) {
    bool carriage_return = false;
    for (DendrelNode *node : pre_order(t1)) carriage_return |= has_char(node->text, '\r');
    if (carriage_return) {
      g_error_free(error);
      dendrel_free_tree(t1);
      return;
    }
  }
  // expat takes a DTD's default xmlns:p without judging p: a prefix that is
  // no NCName can only be refused, as a declaration or (in plain mode) as
  // the attribute xmlns:p.
  if (!x1 && g_error_matches(error, DENDREL_ERROR, DENDREL_ERROR_UNWRITABLE) &&
      (std::strstr(error->message, "declared here is not an XML name") ||
       std::strstr(error->message, "attribute name \"xmlns:"))) {
    g_error_free(error);
    dendrel_free_tree(t1);
    return;
  }
  if (!x1) std::fprintf(stderr, "unwritable: %s\n", error->message);
  DENDREL_FUZZ_CHECK(x1 && !error);
  DENDREL_FUZZ_CHECK(std::strlen(x1) == length);
  DendrelNode *t2 = dendrel_parse_data(x1, static_cast<gssize>(length), reading, &error);
  DENDREL_FUZZ_CHECK(t2 && !error);
  check_tree(t2);
  DENDREL_FUZZ_CHECK(same_tree(t1, t2, Compare::kFull));
  char *x2 = dendrel_write_string(t2, flags, layout.indent, nullptr, nullptr);
  DENDREL_FUZZ_CHECK(x2 && std::strcmp(x1, x2) == 0);
  if (!(reading & DENDREL_PARSE_NO_NS) || namespaced) {
    DendrelNode *strict = dendrel_parse_data(x1, static_cast<gssize>(length),
                                             DENDREL_PARSE_DEFAULT, nullptr);
    DENDREL_FUZZ_CHECK(strict);
    dendrel_free_tree(strict);
  }
  g_free(x2);
  g_free(x1);
  dendrel_free_tree(t2);
  dendrel_free_tree(t1);
}

inline void run_roundtrip(const uint8_t *data, size_t size) {
  Input input = split(data, size);
  DendrelNode *tree = dendrel_parse_data(input.document.data(),
                                         static_cast<gssize>(input.document.size()),
                                         DENDREL_PARSE_DEFAULT, nullptr);
  bool namespaced = tree != nullptr;
  dendrel_free_tree(tree);
  for (int reading : {0, 1, 2, 3})
    round_trip(input.document, static_cast<DendrelParseFlags>(reading), namespaced, input.steer);
}

// ---- fuzz_load ----------------------------------------------------------

inline std::string temp_path(const char *tag) {
  std::string path = std::string(g_get_tmp_dir()) + "/dendrel-fuzz-" + tag + "-XXXXXX";
  int fd = mkstemp(&path[0]);
  DENDREL_FUZZ_CHECK(fd >= 0);
  close(fd);
  return path;
}

inline std::string read_file(const std::string &path) {
  gchar *contents = nullptr;
  gsize length = 0;
  DENDREL_FUZZ_CHECK(g_file_get_contents(path.c_str(), &contents, &length, nullptr));
  std::string bytes(contents, length);
  g_free(contents);
  return bytes;
}

// Replaces the content of the temporary file at path with the bytes.
inline void write_temp_file(const std::string &path, const uint8_t *data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  DENDREL_FUZZ_CHECK(fd >= 0);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    DENDREL_FUZZ_CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// Loads the bytes through a file in both modes and with both readers: the
// plain reader gives what the string parser gives for the text before the
// first zero byte; the full reader gives what the explicit-length parser
// gives for every byte. Saving writes exactly the serializer's text.
inline void run_load(const uint8_t *data, size_t size) {
  std::string path = temp_path("load");
  write_temp_file(path, data, size);
  std::string document(reinterpret_cast<const char *>(data),
                       strnlen(reinterpret_cast<const char *>(data), size));
  std::string saved = temp_path("save");
  for (bool namespaces : {true, false}) {
    DendrelNode *loaded =
        namespaces ? dendrel_load_file(path.c_str()) : dendrel_load_file_no_ns(path.c_str());
    DendrelNode *parsed = namespaces ? dendrel_parse_string(document.c_str())
                                     : dendrel_parse_string_no_ns(document.c_str());
    DENDREL_FUZZ_CHECK((loaded == nullptr) == (parsed == nullptr));
    if (loaded) {
      check_tree(loaded);
      DENDREL_FUZZ_CHECK(same_tree(loaded, parsed, Compare::kFull));
      if (small_enough_to_write(loaded)) {
        char *text = dendrel_get_xml(loaded);
        dendrel_save_file(loaded, saved.c_str());
        DENDREL_FUZZ_CHECK(read_file(saved) == text);
        g_free(text);
      }
    }
    dendrel_free_tree(parsed);
    dendrel_free_tree(loaded);

    DendrelParseFlags flags = namespaces ? DENDREL_PARSE_DEFAULT : DENDREL_PARSE_NO_NS;
    GError *load_error = nullptr, *parse_error = nullptr;
    loaded = dendrel_load_file_full(path.c_str(), flags, &load_error);
    parsed = dendrel_parse_data(reinterpret_cast<const char *>(data), static_cast<gssize>(size),
                                flags, &parse_error);
    DENDREL_FUZZ_CHECK((loaded == nullptr) == (load_error != nullptr));
    DENDREL_FUZZ_CHECK((parsed == nullptr) == (parse_error != nullptr));
    DENDREL_FUZZ_CHECK((loaded == nullptr) == (parsed == nullptr));
    if (load_error) {
      DENDREL_FUZZ_CHECK(load_error->domain == parse_error->domain &&
                         load_error->code == parse_error->code);
      g_error_free(load_error);
      g_error_free(parse_error);
    }
    if (loaded) {
      DENDREL_FUZZ_CHECK(same_tree(loaded, parsed, Compare::kFull));
      if (small_enough_to_write(loaded)) {
        char *text = dendrel_get_xml(loaded);
        GError *save_error = nullptr;
        DENDREL_FUZZ_CHECK(dendrel_save_file_full(loaded, saved.c_str(), &save_error));
        DENDREL_FUZZ_CHECK(!save_error);
        DENDREL_FUZZ_CHECK(read_file(saved) == text);
        g_free(text);
      }
    }
    dendrel_free_tree(parsed);
    dendrel_free_tree(loaded);
  }
  unlink(saved.c_str());
  unlink(path.c_str());
}

}  // namespace dendrel_fuzz

#endif
