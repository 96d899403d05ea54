// edit_scale: building and editing trees through the interface, at N and 10N
// children of one root and as a chain, beside the peers' equivalents.
//
// Fan cases (a root with `nodes` children, each named "item" with one
// attribute id):
//   build          create, set name, add an attribute, add child
//   copy           a deep copy of the built tree (then released, untimed)
//   insert_before  as many new children again, each before a random one of
//                  the first ones
//   remove         the first children, in random order
//   move           every remaining child to the end of another parent
//   walk           the children of that parent by next sibling
//   free           the tree
//   parse          dendrel_parse_string of the document that build makes
//                  (row dendrel-parse, in processes of its own), for the
//                  targets: build and copy no slower than it
// Chain cases (each new node added beneath the last): build, copy, free.
//
// pugixml: append_child, insert_child_before, remove_child, append_move,
// next_sibling, append_copy. tinyxml2: InsertEndChild; insert before a
// sibling as InsertAfterChild of its previous sibling (or InsertFirstChild),
// which is all it has; DeleteChild; InsertEndChild of a present node (a
// move); NextSiblingElement; DeepClone. tinyxml2 clones and deletes
// recursively, so the chain is only built there (a million deep would
// overflow the stack).
//
// Each case runs in a child process, with a warm-up round and medians over
// 3 to 5 measured rounds, each in a fresh process. Between 10^5 and 10^6
// children a tree outgrows the last-level cache, and the operations that
// visit siblings in random order pay for it in every library.
//
// usage: edit_scale [--quick] [--timeout SECONDS]
//        edit_scale --count fan|chain NODES   (under callgrind: edit_count.sh)
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dendrel.h"
#include "harness.h"
#include "rounds.h"

#ifdef DENDREL_BENCH_HAVE_PEERS
#include <tinyxml2.h>

#include <pugixml.hpp>
#endif

namespace {

struct Case {
  const char *shape;   // "fan" or "chain"
  const char *system;  // "dendrel", "pugixml", "tinyxml2"
  long nodes;
};

const char *const kFanOps[] = {"build", "copy", "insert_before", "remove",
                               "move",  "walk", "free",          "parse"};

std::vector<long> shuffled(long n, unsigned seed) {
  std::vector<long> order(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  std::mt19937 random(seed);
  std::shuffle(order.begin(), order.end(), random);
  return order;
}

// The random siblings the inserts go before, the same for every system.
std::vector<long> targets(long n) {
  std::vector<long> out(static_cast<size_t>(n));
  std::mt19937 random(7);
  std::uniform_int_distribution<long> pick(0, n - 1);
  for (long &t : out) t = pick(random);
  return out;
}

std::string document_of(long n) {
  std::string text = "<root>";
  for (long i = 0; i < n; ++i) text += "<item id=\"" + std::to_string(i) + "\"/>";
  return text + "</root>";
}

struct Inputs {
  std::vector<long> before, removal;
  std::vector<std::string> ids;
  std::string document;
};

Inputs inputs_for(const Case &c) {
  Inputs in;
  if (std::strcmp(c.shape, "fan") != 0) return in;
  in.before = targets(c.nodes);
  in.removal = shuffled(c.nodes, 11);
  for (long i = 0; i < c.nodes; ++i) in.ids.push_back(std::to_string(i));
  if (std::strcmp(c.system, "dendrel-parse") == 0) in.document = document_of(c.nodes);
  return in;
}

void note_heap(bench::Round &round, long long before, long nodes) {
  if (round.warm_up())
    round.reporter().value("heap_per_element",
                           static_cast<double>(bench::heap_in_use() - before) /
                               static_cast<double>(nodes));
}

// ---- dendrel --------------------------------------------------------------

DendrelNode *dendrel_item(const char *id) {
  DendrelNode *node = dendrel_create_node();
  dendrel_set_name(node, "item");
  dendrel_add_attribute(node, "id", id);
  return node;
}

bool dendrel_fan(const Case &c, const Inputs &in, bench::Round &round) {
  std::vector<DendrelNode *> first(static_cast<size_t>(c.nodes));
  DendrelNode *root = nullptr;
  long long heap = round.warm_up() ? bench::heap_in_use() : 0;
  round.measure("build", [&] {
    root = dendrel_create_node();
    dendrel_set_name(root, "root");
    for (long i = 0; i < c.nodes; ++i) {
      DendrelNode *node = dendrel_item(in.ids[static_cast<size_t>(i)].c_str());
      dendrel_add_child(root, node);
      first[static_cast<size_t>(i)] = node;
    }
  });
  note_heap(round, heap, c.nodes + 1);
  DendrelNode *copy = nullptr;
  round.measure("copy", [&] { copy = dendrel_copy_tree(root); });
  bool ok = copy && g_list_length(copy->children) == guint(c.nodes);
  dendrel_free_tree(copy);
  round.measure("insert_before", [&] {
    for (long i = 0; i < c.nodes; ++i)
      dendrel_insert_before(first[static_cast<size_t>(in.before[static_cast<size_t>(i)])],
                            dendrel_item(in.ids[static_cast<size_t>(i)].c_str()));
  });
  round.measure("remove", [&] {
    for (long i : in.removal) dendrel_remove_node(first[static_cast<size_t>(i)]);
  });
  DendrelNode *other = dendrel_create_node();
  round.measure("move", [&] {
    dendrel_add_child(root, other);
    GList *link = root->children;
    while (link && link->data != other) {
      GList *next = link->next;
      dendrel_add_child(other, static_cast<DendrelNode *>(link->data));
      link = next;
    }
  });
  long walked = 0;
  round.measure("walk", [&] {
    for (DendrelNode *node = static_cast<DendrelNode *>(other->children->data); node;
         node = dendrel_next_sibling(node))
      ++walked;
  });
  ok = ok && walked == c.nodes;
  round.measure("free", [&] { dendrel_free_tree(root); });
  if (!ok) round.error("check", "wrong count of children");
  return true;
}

// In a round of its own, so that the parse starts on a fresh heap as the
// build does.
bool dendrel_parse(const Case &c, const Inputs &in, bench::Round &round) {
  DendrelNode *parsed = nullptr;
  round.measure("parse", [&] { parsed = dendrel_parse_string(in.document.c_str()); });
  bool ok = parsed && g_list_length(parsed->children) == guint(c.nodes);
  dendrel_free_tree(parsed);
  if (!ok) round.error("check", "wrong count of children");
  return true;
}

bool dendrel_chain(const Case &c, bench::Round &round) {
  DendrelNode *top = nullptr;
  long long heap = round.warm_up() ? bench::heap_in_use() : 0;
  round.measure("build", [&] {
    top = dendrel_create_node();
    dendrel_set_name(top, "n");
    DendrelNode *bottom = top;
    for (long i = 1; i < c.nodes; ++i) {
      DendrelNode *node = dendrel_create_node();
      dendrel_set_name(node, "n");
      dendrel_add_child(bottom, node);
      bottom = node;
    }
  });
  note_heap(round, heap, c.nodes);
  DendrelNode *copy = nullptr;
  round.measure("copy", [&] { copy = dendrel_copy_tree(top); });
  round.measure("free", [&] {
    dendrel_free_tree(copy);
    dendrel_free_tree(top);
  });
  return true;
}

#ifdef DENDREL_BENCH_HAVE_PEERS

// ---- pugixml --------------------------------------------------------------

pugi::xml_node pugi_item(pugi::xml_node node, const char *id) {
  node.append_attribute("id") = id;
  return node;
}

bool pugi_fan(const Case &c, const Inputs &in, bench::Round &round) {
  std::vector<pugi::xml_node> first(static_cast<size_t>(c.nodes));
  auto *doc = new pugi::xml_document;
  pugi::xml_node root;
  long long heap = round.warm_up() ? bench::heap_in_use() : 0;
  round.measure("build", [&] {
    root = doc->append_child("root");
    for (long i = 0; i < c.nodes; ++i)
      first[static_cast<size_t>(i)] =
          pugi_item(root.append_child("item"), in.ids[static_cast<size_t>(i)].c_str());
  });
  note_heap(round, heap, c.nodes + 1);
  auto *copy = new pugi::xml_document;
  round.measure("copy", [&] { copy->append_copy(root); });
  delete copy;
  round.measure("insert_before", [&] {
    for (long i = 0; i < c.nodes; ++i)
      pugi_item(root.insert_child_before(
                    "item", first[static_cast<size_t>(in.before[static_cast<size_t>(i)])]),
                in.ids[static_cast<size_t>(i)].c_str());
  });
  round.measure("remove", [&] {
    for (long i : in.removal) root.remove_child(first[static_cast<size_t>(i)]);
  });
  pugi::xml_node other = root.append_child("other");
  round.measure("move", [&] {
    pugi::xml_node node = root.first_child();
    while (node != other) {
      pugi::xml_node next = node.next_sibling();
      other.append_move(node);
      node = next;
    }
  });
  long walked = 0;
  round.measure("walk", [&] {
    for (pugi::xml_node node = other.first_child(); node; node = node.next_sibling()) ++walked;
  });
  bool ok = walked == c.nodes;
  round.measure("free", [&] { delete doc; });
  if (!ok) round.error("check", "wrong count of children");
  return true;
}

bool pugi_chain(const Case &c, bench::Round &round) {
  auto *doc = new pugi::xml_document;
  pugi::xml_node top;
  long long heap = round.warm_up() ? bench::heap_in_use() : 0;
  round.measure("build", [&] {
    top = doc->append_child("n");
    pugi::xml_node bottom = top;
    for (long i = 1; i < c.nodes; ++i) bottom = bottom.append_child("n");
  });
  note_heap(round, heap, c.nodes);
  auto *copy = new pugi::xml_document;
  round.measure("copy", [&] { copy->append_copy(top); });
  round.measure("free", [&] {
    delete copy;
    delete doc;
  });
  return true;
}

// ---- tinyxml2 -------------------------------------------------------------

tinyxml2::XMLElement *tiny_item(tinyxml2::XMLDocument *doc, const char *id) {
  tinyxml2::XMLElement *element = doc->NewElement("item");
  element->SetAttribute("id", id);
  return element;
}

bool tiny_fan(const Case &c, const Inputs &in, bench::Round &round) {
  std::vector<tinyxml2::XMLElement *> first(static_cast<size_t>(c.nodes));
  auto *doc = new tinyxml2::XMLDocument;
  tinyxml2::XMLElement *root = nullptr;
  long long heap = round.warm_up() ? bench::heap_in_use() : 0;
  round.measure("build", [&] {
    root = doc->NewElement("root");
    doc->InsertEndChild(root);
    for (long i = 0; i < c.nodes; ++i) {
      tinyxml2::XMLElement *element = tiny_item(doc, in.ids[static_cast<size_t>(i)].c_str());
      root->InsertEndChild(element);
      first[static_cast<size_t>(i)] = element;
    }
  });
  note_heap(round, heap, c.nodes + 1);
  auto *copy = new tinyxml2::XMLDocument;
  round.measure("copy", [&] { copy->InsertEndChild(root->DeepClone(copy)); });
  delete copy;
  round.measure("insert_before", [&] {
    for (long i = 0; i < c.nodes; ++i) {
      tinyxml2::XMLElement *sibling = first[static_cast<size_t>(in.before[static_cast<size_t>(i)])];
      tinyxml2::XMLElement *element = tiny_item(doc, in.ids[static_cast<size_t>(i)].c_str());
      if (tinyxml2::XMLNode *previous = sibling->PreviousSibling())
        root->InsertAfterChild(previous, element);
      else
        root->InsertFirstChild(element);
    }
  });
  round.measure("remove", [&] {
    for (long i : in.removal) root->DeleteChild(first[static_cast<size_t>(i)]);
  });
  tinyxml2::XMLElement *other = doc->NewElement("other");
  root->InsertEndChild(other);
  round.measure("move", [&] {
    tinyxml2::XMLNode *node = root->FirstChild();
    while (node != other) {
      tinyxml2::XMLNode *next = node->NextSibling();
      other->InsertEndChild(node);
      node = next;
    }
  });
  long walked = 0;
  round.measure("walk", [&] {
    for (tinyxml2::XMLElement *e = other->FirstChildElement(); e; e = e->NextSiblingElement())
      ++walked;
  });
  bool ok = walked == c.nodes;
  round.measure("free", [&] { delete doc; });
  if (!ok) round.error("check", "wrong count of children");
  return true;
}

bool tiny_chain(const Case &c, bench::Round &round) {
  auto *doc = new tinyxml2::XMLDocument;  // never deleted: that recurses
  long long heap = round.warm_up() ? bench::heap_in_use() : 0;
  round.measure("build", [&] {
    tinyxml2::XMLNode *bottom = doc->InsertEndChild(doc->NewElement("n"));
    for (long i = 1; i < c.nodes; ++i) bottom = bottom->InsertEndChild(doc->NewElement("n"));
  });
  note_heap(round, heap, c.nodes);
  return true;
}

#endif

void run_case(const Case &c, bench::Reporter &reporter, const bench::Rounds &rounds) {
  Inputs in = inputs_for(c);
  bool fan = std::strcmp(c.shape, "fan") == 0;
  std::string system = c.system;
  bench::run_rounds(reporter, rounds, [&](bench::Round &round) {
    if (system == "dendrel") return fan ? dendrel_fan(c, in, round) : dendrel_chain(c, round);
    if (system == "dendrel-parse") return dendrel_parse(c, in, round);
#ifdef DENDREL_BENCH_HAVE_PEERS
    if (system == "pugixml") return fan ? pugi_fan(c, in, round) : pugi_chain(c, round);
    if (system == "tinyxml2") return fan ? tiny_fan(c, in, round) : tiny_chain(c, round);
#endif
    return false;
  });
}

std::string cell(const bench::ChildResult &r, const char *op) {
  std::string status = r.status(op);
  if (status == "not run") return "-";
  if (!status.empty()) return status;
  return bench::format_seconds(r.median_of(op));
}

// One round of dendrel's case in this process, each operation counted by
// callgrind (bench/edit_count.sh runs it): instructions do not depend on the
// caches, so their t(10N)/t(N) shows the work itself growing linearly.
int count_instructions(const char *shape, long nodes) {
  Case c{shape, "dendrel", nodes};
  Inputs in = inputs_for(c);
  bench::Reporter reporter(-1);
  bench::Round round(reporter, false);
  round.count_instructions();
  if (std::strcmp(shape, "fan") == 0)
    dendrel_fan(c, in, round);
  else
    dendrel_chain(c, round);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  double timeout = 300;
  bool quick = false;
  const char *count_shape = nullptr;
  long count_nodes = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--quick"))
      quick = true;
    else if (!std::strcmp(argv[i], "--timeout") && i + 1 < argc)
      timeout = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--count") && i + 2 < argc) {
      count_shape = argv[++i];
      count_nodes = std::atol(argv[++i]);
    }
  }
  if (count_shape) return count_instructions(count_shape, count_nodes);
  const long n = quick ? 10000 : 100000;
  std::vector<const char *> systems = {"dendrel"};
#ifdef DENDREL_BENCH_HAVE_PEERS
  systems.push_back("pugixml");
  systems.push_back("tinyxml2");
#endif
  std::vector<Case> cases;
  for (const char *shape : {"fan", "chain"})
    for (long nodes : {n, n * 10})
      for (const char *system : systems) cases.push_back({shape, system, nodes});
  // The parse of the fan's document, after the other cases so that the
  // scaling table's pairs stay adjacent.
  cases.push_back({"fan", "dendrel-parse", n});
  cases.push_back({"fan", "dendrel-parse", n * 10});
  bench::Rounds rounds;
  // A round of the large fan takes seconds: the budget lets it have three.
  rounds.min_rounds = 3;
  rounds.max_rounds = 5;
  rounds.budget = quick ? 3.0 : 40.0;

  std::vector<bench::ChildResult> results;
  for (const Case &c : cases) {
    fprintf(stderr, "edit_scale: %s %s %ld\n", c.shape, c.system, c.nodes);
    results.push_back(bench::run_in_child(
        [&](bench::Reporter &reporter) { run_case(c, reporter, rounds); }, timeout));
  }

  printf("| shape | nodes | system |");
  for (const char *op : kFanOps) printf(" %s |", op);
  printf(" heap B/element | rounds |\n|---|---:|---|");
  for (size_t i = 0; i < sizeof kFanOps / sizeof *kFanOps; ++i) printf("---:|");
  printf("---:|---:|\n");
  for (size_t i = 0; i < cases.size(); ++i) {
    const bench::ChildResult &r = results[i];
    printf("| %s | %ld | %s |", cases[i].shape, cases[i].nodes, cases[i].system);
    for (const char *op : kFanOps) printf(" %s |", cell(r, op).c_str());
    auto heap = r.values.find("heap_per_element");
    auto count = r.values.find("rounds");
    printf(" %s |", heap != r.values.end() ? std::to_string(static_cast<int>(heap->second)).c_str()
                                           : "-");
    printf(" %s |",
           count != r.values.end() ? std::to_string(static_cast<int>(count->second)).c_str()
                                   : "-");
    if (r.errors.count("check")) printf(" **%s**", r.errors.at("check").c_str());
    if (!r.failure.empty()) printf(" **%s in %s**", r.failure.c_str(), r.failed_op.c_str());
    printf("\n");
  }

  printf("\nScaling, t(10N)/t(N) (10 is linear, 100 quadratic; target ≤ 11 for dendrel):\n\n");
  printf("| shape | system |");
  for (const char *op : kFanOps) printf(" %s |", op);
  printf("\n|---|---|");
  for (size_t i = 0; i < sizeof kFanOps / sizeof *kFanOps; ++i) printf("---:|");
  printf("\n");
  size_t per_size = systems.size();
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].nodes != n) continue;
    size_t step = std::strcmp(cases[i].system, "dendrel-parse") ? per_size : 1;
    const bench::ChildResult &small = results[i], &large = results[i + step];
    printf("| %s %ld→%ld | %s |", cases[i].shape, n, n * 10, cases[i].system);
    for (const char *op : kFanOps) {
      double a = small.median_of(op), b = large.median_of(op);
      if (a > 0 && b > 0)
        printf(" %.1f |", b / a);
      else
        printf(" - |");
    }
    printf("\n");
  }

  printf("\nTargets at %ld children (dendrel, medians):\n\n", n * 10);
  for (size_t i = 0; i < cases.size(); ++i) {
    if (std::strcmp(cases[i].system, "dendrel") || std::strcmp(cases[i].shape, "fan") ||
        cases[i].nodes != n * 10)
      continue;
    const bench::ChildResult &r = results[i];
    double parse = results.back().median_of("parse");
    for (const char *op : {"build", "copy"}) {
      double t = r.median_of(op);
      if (t > 0 && parse > 0)
        printf("- %s %s ≤ dendrel_parse_string %s of the same document: %.2f× — %s\n", op,
               bench::format_seconds(t).c_str(), bench::format_seconds(parse).c_str(), t / parse,
               t <= parse ? "met" : "**not met**");
    }
  }
  printf("- every dendrel t(10N)/t(N) ≤ 11: see the scaling table above\n");
  return 0;
}
