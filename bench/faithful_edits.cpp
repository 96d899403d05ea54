// faithful_edits: what editing a faithful document beyond its public fields
// costs: listing every element's comments and processing instructions,
// re-indenting every element (each tail set to white space), setting the
// leading text of every element that has text, and adding a comment to
// every element, each followed by the faithful write of the result, beside
// the faithful read and the unedited faithful write of the same bytes.
// Every edit touches every element, so each column is the cost of the
// operation over the whole document.
//
// usage: faithful_edits FILE... (ROUNDS in the environment, 5 by default)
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<DendrelNode *> all_of(DendrelNode *root) {
  GList *all = dendrel_get_all_tags(root);
  std::vector<DendrelNode *> nodes;
  for (GList *link = all; link; link = link->next) nodes.push_back(static_cast<DendrelNode *>(link->data));
  g_list_free(all);
  return nodes;
}

double write_ms(DendrelNode *tree, const char *path) {
  gsize n = 0;
  double t = now_ms();
  char *out = dendrel_write_string(tree, DENDREL_WRITE_FAITHFUL, 2, &n, nullptr);
  double spent = now_ms() - t;
  if (!out) {
    std::fprintf(stderr, "faithful_edits: %s: an edit made the tree unwritable\n", path);
    std::exit(1);
  }
  g_free(out);
  return spent;
}

struct Column {
  std::vector<double> edit, write;
};

void run(const char *path, bool ns, int rounds) {
  gchar *data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path, &data, &length, nullptr)) {
    std::fprintf(stderr, "faithful_edits: cannot read %s\n", path);
    std::exit(2);
  }
  auto flags = static_cast<DendrelParseFlags>((ns ? 0 : DENDREL_PARSE_NO_NS) | DENDREL_PARSE_FAITHFUL);
  auto read = [&]() { return dendrel_parse_data(data, static_cast<gssize>(length), flags, nullptr); };
  std::vector<double> reads, unedited, listing;
  Column indent, leading, comments;
  std::size_t count = 0;
  for (int round = 0; round < rounds; ++round) {
    double t = now_ms();
    DendrelNode *tree = read();
    reads.push_back(now_ms() - t);
    unedited.push_back(write_ms(tree, path));
    std::vector<DendrelNode *> nodes = all_of(tree);
    count = nodes.size();
    t = now_ms();
    std::size_t items = 0;
    for (DendrelNode *node : nodes) {
      GList *listed = dendrel_get_misc(node);
      items += g_list_length(listed);
      dendrel_free_misc_list(listed);
    }
    listing.push_back(now_ms() - t);
    dendrel_free_tree(tree);

    tree = read();
    nodes = all_of(tree);
    t = now_ms();
    for (DendrelNode *node : nodes) {
      const char *tail = dendrel_get_tail(node);
      if (tail && *tail && !std::strpbrk(tail, "<&") && std::strspn(tail, " \t\n") == std::strlen(tail))
        dendrel_set_tail(node, (std::string(tail) + "  ").c_str());
    }
    indent.edit.push_back(now_ms() - t);
    indent.write.push_back(write_ms(tree, path));
    dendrel_free_tree(tree);

    tree = read();
    nodes = all_of(tree);
    t = now_ms();
    for (DendrelNode *node : nodes)
      if (node->text) dendrel_set_leading_text(node, "new text");
    leading.edit.push_back(now_ms() - t);
    leading.write.push_back(write_ms(tree, path));
    dendrel_free_tree(tree);

    tree = read();
    nodes = all_of(tree);
    t = now_ms();
    for (DendrelNode *node : nodes) dendrel_add_misc(node, 0, DENDREL_MISC_COMMENT, nullptr, " note ");
    comments.edit.push_back(now_ms() - t);
    comments.write.push_back(write_ms(tree, path));
    dendrel_free_tree(tree);
    (void)items;
  }
  const char *name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
  std::printf("| %s | %s | %zu | %.1f | %.1f | %.1f | %.1f + %.1f | %.1f + %.1f | %.1f + %.1f |\n", name,
              ns ? "ns" : "plain", count, median(reads), median(unedited), median(listing),
              median(indent.edit), median(indent.write), median(leading.edit),
              median(leading.write), median(comments.edit), median(comments.write));
  std::fflush(stdout);
  g_free(data);
}

}  // namespace

int main(int argc, char **argv) {
  const char *env = std::getenv("ROUNDS");
  int rounds = env ? std::atoi(env) : 5;
  std::printf("| input | mode | elements | faithful read ms | unedited write ms | list every "
              "element's items ms | re-indent every element ms + write | leading text of every "
              "element with text ms + write | a comment in every element ms + write |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (int i = 1; i < argc; ++i)
    for (bool ns : {false, true}) run(argv[i], ns, rounds < 1 ? 1 : rounds);
  return 0;
}
