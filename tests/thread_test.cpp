// The library keeps no shared state: eight threads at once each parse one
// shared input string, edit, write, save, load, search and release trees of
// their own, many rounds over. Run under ThreadSanitizer (-DDENDREL_TSAN=ON)
// this must report nothing; in every build the results must be what a lone
// thread gets.
//
// DENDREL_QUICK=1 in the environment cuts the rounds to a tenth, for the
// ThreadSanitizer and valgrind runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../fuzz/harness.h"
#include "dendrel.h"

namespace {

constexpr int kThreads = 8;
constexpr int kEntries = 40;

int rounds() { return std::getenv("DENDREL_QUICK") ? 30 : 300; }

std::string catalog() {
  std::string doc =
      "<?xml version=\"1.0\"?>\n<catalog xmlns=\"urn:c\" xmlns:x=\"urn:x\" v=\"2\">\n";
  for (int i = 0; i < kEntries; ++i)
    doc += "  <entry id=\"e" + std::to_string(i) + "\" x:k=\"" + std::to_string(i % 3) +
           "\">text &amp; more " + std::to_string(i) + "<note/></entry>\n";
  return doc + "  <other xmlns=\"urn:o\"><entry id=\"inner\"/></other>\n</catalog>\n";
}

std::atomic<int> g_messages{0};

void count_message(const gchar *, GLogLevelFlags, const gchar *, gpointer) { ++g_messages; }

DendrelNode *nth_child(DendrelNode *node, guint n) {
  return static_cast<DendrelNode *>(g_list_nth_data(node->children, n));
}

// GoogleTest's assertions are kept to the main thread: a worker counts its
// failures and keeps the line of the last one.
struct Failures {
  std::atomic<int> count{0};
  std::atomic<int> line{0};
};

#define expect(condition) \
  ((condition) ? void() : (void(++failures->count), failures->line.store(__LINE__)))

void work(int id, const char *shared_doc, const std::string &dir, Failures *failures) {
  const std::string base =
      dir + "/dendrel-thread-" + std::to_string(getpid()) + "-" + std::to_string(id);
  const std::string plain_path = base + ".xml", atomic_path = base + "-full.xml";
  const std::string missing = base + "-missing/none.xml";
  for (int round = 0; round < rounds(); ++round) {
    DendrelNode *tree = dendrel_parse_string(shared_doc);
    DendrelNode *plain = dendrel_parse_string_no_ns(shared_doc);
    expect(tree && plain);
    if (!tree || !plain) return;
    expect(dendrel_fuzz::check_tree(tree) == 2 * kEntries + 3);

    // Edits: a new node, a move, an unlink, a removal, new strings.
    DendrelNode *added = dendrel_create_node();
    dendrel_set_name(added, "added");
    dendrel_add_attribute(added, "thread", std::to_string(id).c_str());
    dendrel_add_attribute(added, "round", std::to_string(round).c_str());
    dendrel_add_child(tree, added);
    DendrelNode *first = nth_child(tree, 0);
    dendrel_set_text(first, first->text);
    dendrel_add_attribute(first, "id", dendrel_get_attribute_value(first, "id"));
    dendrel_add_child(tree, first);  // moves it to the end
    DendrelNode *loose = nth_child(tree, 3);
    dendrel_unlink_node(loose);
    dendrel_add_child(added, loose);
    dendrel_remove_node(nth_child(tree, 5));
    dendrel_set_namespace(added, "urn:added");
    expect(dendrel_fuzz::check_tree(tree) == 2 * kEntries + 2);

    // Search and walk.
    GList *entries = dendrel_find_tags(tree, "entry");
    expect(g_list_length(entries) == kEntries);
    g_list_free(entries);
    expect(dendrel_find_tag_with_attribute(tree, "entry", "id", "e0") == first);
    expect(dendrel_find_tag_with_attribute(tree, "added", "thread", std::to_string(id).c_str()) ==
           added);
    size_t visits = 0;
    dendrel_iterate_width(
        tree, [](gpointer, gpointer n) { ++*static_cast<size_t *>(n); }, &visits);
    expect(visits == 2 * kEntries + 2);

    // Write, save both ways, load back in every mode.
    char *xml = dendrel_get_xml(tree);
    dendrel_save_file(tree, plain_path.c_str());
    GError *error = nullptr;
    expect(dendrel_save_file_full(tree, atomic_path.c_str(), &error));
    g_clear_error(&error);
    expect(dendrel_fuzz::read_file(plain_path) == xml);
    expect(dendrel_fuzz::read_file(atomic_path) == xml);
    for (bool namespaces : {true, false}) {
      // The writer's "URI*local" attribute names are no XML names: the
      // string and plain file readers stop there and keep the part before,
      // the full reader reports the error.
      DendrelNode *from_string =
          namespaces ? dendrel_parse_string(xml) : dendrel_parse_string_no_ns(xml);
      DendrelNode *loaded = namespaces ? dendrel_load_file(plain_path.c_str())
                                       : dendrel_load_file_no_ns(plain_path.c_str());
      expect(from_string && dendrel_fuzz::check_tree(from_string) < 2 * kEntries + 2);
      expect(dendrel_fuzz::same_tree(from_string, loaded, dendrel_fuzz::Compare::kFull));
      dendrel_free_tree(loaded);
      loaded = dendrel_load_file_full(
          atomic_path.c_str(), namespaces ? DENDREL_PARSE_DEFAULT : DENDREL_PARSE_NO_NS, &error);
      expect(!loaded && error && error->domain == DENDREL_ERROR);
      g_clear_error(&error);
      dendrel_free_tree(from_string);
    }
    // Without the namespaced attributes the text reads back whole.
    for (DendrelNode *node : dendrel_fuzz::pre_order(tree))
      dendrel_remove_attribute(node, "urn:x*k");
    char *clean = dendrel_get_xml(tree);
    dendrel_save_file(tree, plain_path.c_str());
    for (DendrelParseFlags flags : {DENDREL_PARSE_DEFAULT, DENDREL_PARSE_NO_NS}) {
      DendrelNode *loaded = dendrel_load_file_full(plain_path.c_str(), flags, &error);
      DendrelNode *from_string = dendrel_parse_data(clean, -1, flags, nullptr);
      expect(loaded && !error && dendrel_fuzz::check_tree(loaded) == 2 * kEntries + 2);
      expect(dendrel_fuzz::same_tree(from_string, loaded, dendrel_fuzz::Compare::kFull));
      g_clear_error(&error);
      dendrel_free_tree(loaded);
      dendrel_free_tree(from_string);
    }
    g_free(clean);
    g_free(xml);

    // Failures log from every thread at once.
    expect(dendrel_load_file(missing.c_str()) == nullptr);
    dendrel_save_file(plain, missing.c_str());

    dendrel_free_tree(plain);
    dendrel_free_tree(tree);
  }
  unlink(plain_path.c_str());
  unlink(atomic_path.c_str());
}

// GLib sets up some of its state on first use (the temporary directory, the
// locks of its error-domain and quark tables), publishing it with atomics
// inside a library that ThreadSanitizer does not see into, which it would
// take for races between the first users. The main thread makes those
// first uses before any worker starts; what the workers race on after that
// is theirs and the library's.
std::string warm_up_glib() {
  std::string dir = g_get_tmp_dir();
  GError *error = nullptr;
  dendrel_free_tree(dendrel_parse_data("<r>", -1, DENDREL_PARSE_DEFAULT, &error));
  g_clear_error(&error);
  dendrel_free_tree(dendrel_load_file_full("", DENDREL_PARSE_DEFAULT, &error));
  g_clear_error(&error);
  dendrel_save_file_full(nullptr, "", &error);
  g_clear_error(&error);
  return dir;
}

TEST(Threads, EightThreadsWorkOnTreesOfTheirOwn) {
  const std::string doc = catalog();
  const std::string pristine = doc;
  auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK);
  guint handler = g_log_set_handler(nullptr, levels, count_message, nullptr);

  Failures failures;
  std::vector<std::thread> threads;
  const std::string dir = warm_up_glib();
  for (int id = 0; id < kThreads; ++id)
    threads.emplace_back(work, id, doc.c_str(), std::cref(dir), &failures);
  for (std::thread &thread : threads) thread.join();
  g_log_remove_handler(nullptr, handler);

  EXPECT_EQ(failures.count.load(), 0) << "last at line " << failures.line.load();
  EXPECT_EQ(doc, pristine);  // read by all, changed by none
  // One debug message for the missing file and one warning for the save,
  // per round and thread.
  EXPECT_EQ(g_messages.load(), 2 * kThreads * rounds());
}

}  // namespace
