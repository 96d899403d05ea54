// cxx_face: what the C++ face (dendrel.hpp) costs over the C calls it wraps.
//
// Rows, each the same work once through the C interface and once through
// the face, in alternating rounds (so that a busy machine slows both alike);
// the figure is the median of the per-pair ratios, face over C:
//   - children: a range-for over the million children of one element
//     against the loop over its GList, reading a field, then comparing
//     each name with a literal;
//   - walk: every element of the realistic 50 MB document, pre-order,
//     through children() iterators against GList pointers;
//   - select: a compiled path on that document, path::select (a
//     std::vector of nodes) against dendrel_path_select (a GList, freed).
// Besides, the heap allocations made during one walk and one attribute
// read per element through the face, counted by wrapping malloc: views
// allocate nothing.
//
// usage: cxx_face [--rounds N] [--input FILE]   (FILE: realistic-50mb.xml)
#include <dendrel.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

// Every malloc family call of the process, counted while counting is on.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);
static bool counting = false;
static long long allocations = 0;
extern "C" void *malloc(size_t n) noexcept {
  if (counting) ++allocations;
  return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size) noexcept {
  if (counting) ++allocations;
  return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t n) noexcept {
  if (counting) ++allocations;
  return __libc_realloc(p, n);
}
extern "C" void free(void *p) noexcept { __libc_free(p); }

namespace {

struct Tally {
  long long elements = 0;
  long long bytes = 0;
};

Tally children_c(const DendrelNode *parent, bool names) {
  Tally t;
  for (GList *l = parent->children; l; l = l->next) {
    const DendrelNode *child = static_cast<const DendrelNode *>(l->data);
    ++t.elements;
    t.bytes += names ? child->name && std::strcmp(child->name, "a") == 0 : child->depth;
  }
  return t;
}

Tally children_cxx(dendrel::node parent, bool names) {
  Tally t;
  for (dendrel::node child : parent.children()) {
    ++t.elements;
    t.bytes += names ? child.name() == "a" : child.depth();
  }
  return t;
}

// Pre-order without recursion, as a C caller writes it: a stack of the
// list cells still to visit.
Tally walk_c(DendrelNode *top, std::vector<GList *> &stack) {
  Tally t;
  ++t.elements;
  stack.clear();
  if (top->children) stack.push_back(top->children);
  while (!stack.empty()) {
    GList *at = stack.back();
    const DendrelNode *n = static_cast<const DendrelNode *>(at->data);
    if (at->next)
      stack.back() = at->next;
    else
      stack.pop_back();
    ++t.elements;
    if (n->text) t.bytes += static_cast<long long>(std::strlen(n->text));
    if (n->children) stack.push_back(n->children);
  }
  return t;
}

Tally walk_cxx(dendrel::node top, std::vector<std::pair<dendrel::node_range::iterator, dendrel::node_range::iterator>> &stack,
               bool read_attribute = false) {
  Tally t;
  ++t.elements;
  stack.clear();
  auto kids = top.children();
  if (!kids.empty()) stack.emplace_back(kids.begin(), kids.end());
  while (!stack.empty()) {
    auto &[at, end] = stack.back();
    dendrel::node n = *at;
    if (++at == end) stack.pop_back();
    ++t.elements;
    t.bytes += static_cast<long long>(n.text().size());
    if (read_attribute) t.bytes += n.attribute("id").has_value();
    auto below = n.children();
    if (!below.empty()) stack.emplace_back(below.begin(), below.end());
  }
  return t;
}

struct Row {
  const char *name;
  std::vector<double> c, cxx, ratio;
};

template <typename C, typename Cxx>
void pairs(Row &row, int rounds, C &&c, Cxx &&cxx) {
  for (int i = -1; i < rounds; ++i) {  // round -1 warms up
    bool cxx_first = i % 2 != 0;
    double tc = 0, tx = 0;
    for (int k = 0; k < 2; ++k) {
      double start = bench::now();
      if ((k == 0) == cxx_first)
        cxx();
      else
        c();
      double took = bench::now() - start;
      ((k == 0) == cxx_first ? tx : tc) = took;
    }
    if (i < 0) continue;
    row.c.push_back(tc);
    row.cxx.push_back(tx);
    row.ratio.push_back(tx / tc);
  }
}

void print(const Row &row) {
  std::printf("| %s | %.2f | %.2f | %.3f |\n", row.name, bench::median(row.c) * 1e3, bench::median(row.cxx) * 1e3,
              bench::median(row.ratio));
}

volatile long long sink;

}  // namespace

int main(int argc, char **argv) {
  int rounds = 21;
  std::string input = "bench/data/realistic-50mb.xml";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc)
      rounds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--input") && i + 1 < argc)
      input = argv[++i];
    else {
      std::fprintf(stderr, "usage: cxx_face [--rounds N] [--input FILE]\n");
      return 2;
    }
  }

  std::printf("The C++ face against the C calls: median times of %d alternating rounds (ms)\n"
              "and the median of the pairs' ratios (face / C).\n\n",
              rounds);
  std::printf("| row | C | C++ face | ratio |\n|---|---:|---:|---:|\n");

  {
    dendrel::tree wide = dendrel::make("wide");
    DendrelNode *top = wide.root().c_node();
    for (int i = 0; i < 1000000; ++i) {
      DendrelNode *child = dendrel_create_node();
      dendrel_set_name(child, i % 2 ? "a" : "b");
      dendrel_prepend_child(top, child);
    }
    Row row{"range-for over 1,000,000 children", {}, {}, {}};
    pairs(row, rounds, [&] { sink = children_c(top, false).bytes; },
          [&] { sink = children_cxx(wide.root(), false).bytes; });
    print(row);
    // A name as a string_view costs its strlen where strcmp stops at once.
    Row names{"the same, each name compared: name() == \"a\" vs strcmp", {}, {}, {}};
    pairs(names, rounds, [&] { sink = children_c(top, true).bytes; },
          [&] { sink = children_cxx(wide.root(), true).bytes; });
    print(names);
  }

  dendrel::error_info err;
  dendrel::tree doc = dendrel::load(input, err, DENDREL_PARSE_DEFAULT);
  if (!doc) {
    std::printf("\n(%s: %s; the document rows are left out)\n", input.c_str(), err.message.c_str());
    return 0;
  }
  std::vector<GList *> c_stack;
  std::vector<std::pair<dendrel::node_range::iterator, dendrel::node_range::iterator>> cxx_stack;
  Tally a = walk_c(doc.root().c_node(), c_stack), b = walk_cxx(doc.root(), cxx_stack);
  if (a.elements != b.elements || a.bytes != b.bytes) {
    std::fprintf(stderr, "cxx_face: the walks disagree\n");
    return 1;
  }
  {
    Row row{"walk of realistic-50mb through children()", {}, {}, {}};
    pairs(row, rounds, [&] { sink = walk_c(doc.root().c_node(), c_stack).elements; },
          [&] { sink = walk_cxx(doc.root(), cxx_stack).elements; });
    print(row);
  }
  const char *expression = "//record[@lang='fr']/title";
  dendrel::path compiled(expression);
  {
    Row row{"select //record[@lang='fr']/title, path::select vs dendrel_path_select", {}, {}, {}};
    pairs(row, rounds,
          [&] {
            GList *list = dendrel_path_select(compiled.c_path(), doc.root().c_node());
            sink = static_cast<long long>(g_list_length(list));
            g_list_free(list);
          },
          [&] { sink = static_cast<long long>(compiled.select(doc.root()).size()); });
    print(row);
  }

  counting = true;
  allocations = 0;
  Tally t = walk_cxx(doc.root(), cxx_stack, true);
  counting = false;
  std::printf("\nHeap allocations during a walk of %lld elements through the face, reading an\n"
              "attribute of each: %lld.\n",
              t.elements, allocations);
  return allocations == 0 ? 0 : 1;
}
