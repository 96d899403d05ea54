// faithful: what faithful documents cost beside the plain read and the
// checked writer, on the same bytes, in both modes.
//
// For each input, rounds of: the read without and with
// DENDREL_PARSE_FAITHFUL, the checked writer and the unedited faithful
// write of the faithful tree, the faithful write after one attribute
// value changed, and `dendrel edit`'s work for one attribute (read
// faithfully, select the element by its path as the program does, set the
// attribute, write). Medians of the rounds, in milliseconds, and
// the heap per element (mallinfo2) that the faithful read adds besides the
// document's own bytes, printed as
// a table; the ratios are the Targets' own.
//
// usage: faithful FILE... (ROUNDS in the environment, 7 by default)
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dendrel.h"

namespace {

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// glibc merges the small chunks that a release freed at the next request
// that they cannot serve, and charges that to whoever asks: here, often the
// faithful read's copy of the document, which would then pay for freeing
// the tree before it. Every step begins on a merged heap instead, as
// compare's rounds time the merge with the release.
void merge_freed_chunks() {
  void *probe = std::malloc(std::size_t{64} << 10);
  static_cast<volatile char *>(probe)[0] = 1;
  std::free(probe);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// In the arena and in mapped blocks alike: a large source may be either.
std::size_t heap_bytes() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::size_t elements(DendrelNode *root) {
  GList *all = dendrel_get_all_tags(root);
  std::size_t n = g_list_length(all);
  g_list_free(all);
  return n;
}

// The first element in document order that has an attribute, found without
// listing every element.
DendrelNode *first_with_attribute(DendrelNode *root) {
  std::vector<DendrelNode *> pending{root};
  while (!pending.empty()) {
    DendrelNode *node = pending.back();
    pending.pop_back();
    if (node->attributes) return node;
    std::vector<DendrelNode *> children;
    for (GList *link = node->children; link; link = link->next)
      children.push_back(static_cast<DendrelNode *>(link->data));
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return nullptr;
}

// The path that `dendrel edit` would be given for node: a name and its
// place among the siblings of that name, at every step. Names are local,
// so the step is "*[local-name()=...]" where the element has a namespace.
std::string path_of(DendrelNode *node) {
  std::vector<std::string> steps;
  for (DendrelNode *at = node; at; at = at->parent) {
    int place = 1;
    if (at->parent)
      for (GList *link = at->parent->children; link && link->data != at; link = link->next) {
        auto *sibling = static_cast<DendrelNode *>(link->data);
        if (g_strcmp0(sibling->name, at->name) == 0 &&
            g_strcmp0(sibling->namespace_uri, at->namespace_uri) == 0)
          ++place;
      }
    std::string step = at->namespace_uri ? std::string("*[local-name()='") + at->name + "']"
                                         : std::string(at->name);
    steps.push_back(step + "[" + std::to_string(place) + "]");
  }
  std::string path;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) path += "/" + *step;
  return path;
}

void run(const char *path, bool ns, int rounds) {
  gchar *data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path, &data, &length, nullptr)) {
    std::fprintf(stderr, "faithful: cannot read %s\n", path);
    std::exit(2);
  }
  auto base = static_cast<DendrelParseFlags>(ns ? 0 : DENDREL_PARSE_NO_NS);
  auto kept = static_cast<DendrelParseFlags>(base | DENDREL_PARSE_FAITHFUL);
  std::vector<double> plain_read, faithful_read, checked_write, faithful_write, edited_write, edit;
  std::size_t heap_plain = 0, heap_faithful = 0, count = 0;
  for (int round = 0; round < rounds; ++round) {
    std::size_t before = heap_bytes();
    double t = now_ms();
    DendrelNode *plain = dendrel_parse_data(data, static_cast<gssize>(length), base, nullptr);
    plain_read.push_back(now_ms() - t);
    heap_plain = heap_bytes() - before;
    count = elements(plain);
    gsize n = 0;
    t = now_ms();
    g_free(dendrel_write_string(plain, DENDREL_WRITE_DEFAULT, 2, &n, nullptr));
    checked_write.push_back(now_ms() - t);
    dendrel_free_tree(plain);
    merge_freed_chunks();

    before = heap_bytes();
    t = now_ms();
    DendrelNode *tree = dendrel_parse_data(data, static_cast<gssize>(length), kept, nullptr);
    faithful_read.push_back(now_ms() - t);
    heap_faithful = heap_bytes() - before;
    t = now_ms();
    char *out = dendrel_write_string(tree, DENDREL_WRITE_FAITHFUL, 2, &n, nullptr);
    faithful_write.push_back(now_ms() - t);
    if (!out || n != length) {
      std::fprintf(stderr, "faithful: %s does not come back whole\n", path);
      std::exit(1);
    }
    g_free(out);
    DendrelNode *target = first_with_attribute(tree);
    auto *attribute = target ? static_cast<DendrelAttribute *>(target->attributes->data) : nullptr;
    std::string target_path = target ? path_of(target) : std::string();
    std::string attribute_name = attribute ? attribute->name : "";
    if (attribute) dendrel_set_attribute(target, attribute->name, "changed");
    t = now_ms();
    g_free(dendrel_write_string(tree, DENDREL_WRITE_FAITHFUL, 2, &n, nullptr));
    edited_write.push_back(now_ms() - t);
    dendrel_free_tree(tree);
    merge_freed_chunks();

    // dendrel edit's work for one attribute: read, select by the path a
    // user would give, set, write.
    t = now_ms();
    tree = dendrel_parse_data(data, static_cast<gssize>(length), kept, nullptr);
    GList *selected = target_path.empty() ? nullptr : dendrel_select(tree, target_path.c_str(), nullptr);
    for (GList *link = selected; link; link = link->next)
      dendrel_set_attribute(static_cast<DendrelNode *>(link->data), attribute_name.c_str(), "changed");
    g_list_free(selected);
    g_free(dendrel_write_string(tree, DENDREL_WRITE_FAITHFUL, 2, &n, nullptr));
    edit.push_back(now_ms() - t);
    dendrel_free_tree(tree);
    merge_freed_chunks();
  }
  double read_plain = median(plain_read), read_kept = median(faithful_read);
  double checked = median(checked_write), unedited = median(faithful_write);
  double edited = median(edited_write), one_edit = median(edit);
  const char *name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
  std::printf("| %s | %s | %.1f | %.1f | %.2fx | %.1f | %.1f | %.2fx | %.1f | %.2fx | %.1f | %.2fx | %.1f |\n",
              name, ns ? "ns" : "plain", read_plain, read_kept, read_kept / read_plain, checked,
              unedited, unedited / checked, edited, edited / checked, one_edit,
              one_edit / read_kept,
              count ? (static_cast<double>(heap_faithful) - static_cast<double>(heap_plain) -
                       static_cast<double>(length)) /
                          static_cast<double>(count)
                    : 0.0);
  std::fflush(stdout);
  g_free(data);
}

}  // namespace

int main(int argc, char **argv) {
  const char *env = std::getenv("ROUNDS");
  int rounds = env ? std::atoi(env) : 7;
  std::printf("| input | mode | read ms | faithful read ms | ratio | checked write ms | "
              "faithful write ms | ratio | edited write ms | ratio | edit one attribute ms | "
              "/ faithful read | heap per element added, source apart |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (int i = 1; i < argc; ++i)
    for (bool ns : {false, true}) run(argv[i], ns, rounds < 1 ? 1 : rounds);
  return 0;
}
