// libFuzzer entry point for faithful documents. The first byte chooses the
// mode and text model and seeds the edits; the rest is the document:
//
//   T = parse(doc, FAITHFUL) accepts exactly what the plain read accepts,
//   with the same public fields; write(T, FAITHFUL) == doc;
//   after random edits, write(T, FAITHFUL) reads back as the edited T (or is
//   DENDREL_ERROR_UNWRITABLE) with the same comments and processing
//   instructions in the same places, and after one attribute value alone
//   changed, or one comment alone added, every other byte stays.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dendrel.h"
#include "same_tree.h"

namespace {

bool same_tree(const DendrelNode *a, const DendrelNode *b) {
  return dendrel_fuzz::same_tree_by(a, b, dendrel_fuzz::same_content);
}

// The comments and instructions of every element, and the document's.
std::string items(DendrelNode *root) {
  std::string out;
  auto add = [&out](GList *list) {
    for (GList *link = list; link; link = link->next) {
      auto *item = static_cast<DendrelMisc *>(link->data);
      out += std::to_string(item->kind) + " " + std::to_string(item->index) + " " +
             (item->target ? item->target : "-") + " [" + item->text + "]\n";
    }
    dendrel_free_misc_list(list);
    out += ";";
  };
  add(dendrel_get_document_misc(root));
  GList *all = dendrel_get_all_tags(root);
  for (GList *link = all; link; link = link->next) add(dendrel_get_misc(static_cast<DendrelNode *>(link->data)));
  g_list_free(all);
  return out;
}

constexpr DendrelParseFlags kModels[] = {
    DENDREL_PARSE_DEFAULT, DENDREL_PARSE_NO_NS, DENDREL_PARSE_TEXT_RUNS,
    static_cast<DendrelParseFlags>(DENDREL_PARSE_NO_NS | DENDREL_PARSE_TEXT_RUNS)};

struct Random {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }
};

const char *const kTexts[] = {"", "x", "a & b", "<tag>", "line\nline", "\xc3\xa9t\xc3\xa9"};
const char *const kNames[] = {"n", "renamed", "a-b.c", "x_1"};

void edit_at_random(DendrelNode *root, Random &random, int edits) {
  for (int i = 0; i < edits; ++i) {
    GList *all = dendrel_get_all_tags(root);
    guint count = g_list_length(all);
    auto *node = static_cast<DendrelNode *>(g_list_nth_data(all, random.next() % count));
    auto *other = static_cast<DendrelNode *>(g_list_nth_data(all, random.next() % count));
    g_list_free(all);
    const char *text = kTexts[random.next() % G_N_ELEMENTS(kTexts)];
    const char *name = kNames[random.next() % G_N_ELEMENTS(kNames)];
    auto *first = node->attributes ? static_cast<DendrelAttribute *>(node->attributes->data) : nullptr;
    switch (random.next() % 12) {
      case 0:
        if (first) dendrel_set_attribute(node, first->name, text);
        break;
      case 1:
        dendrel_add_attribute(node, name, text);
        break;
      case 2:
        if (first) dendrel_remove_attribute(node, first->name);
        break;
      case 3:
        dendrel_set_text(node, *text ? text : nullptr);
        break;
      case 4:
        dendrel_set_name(node, name);
        break;
      case 5:
        if (node->parent) dendrel_remove_node(node);
        break;
      case 6: {
        DendrelNode *added = dendrel_create_node();
        dendrel_set_name(added, name);
        dendrel_set_text(added, *text ? text : nullptr);
        dendrel_add_child(node, added);
        break;
      }
      case 7:
        if (other != node) dendrel_add_child(node, other);  // refused for an ancestor
        break;
      case 8:
        dendrel_set_leading_text(node, text);
        break;
      case 9:
        dendrel_set_tail(node, random.next() % 2 ? text : "\n  ");
        break;
      case 10: {
        guint index = random.next() % (g_list_length(node->children) + 1);
        if (random.next() % 2)
          dendrel_add_misc(node, index, DENDREL_MISC_COMMENT, nullptr, text);
        else
          dendrel_add_misc(node, index, DENDREL_MISC_PI, name, text);
        break;
      }
      case 11: {
        GList *listed = dendrel_get_misc(node);
        if (listed) dendrel_remove_misc(node, random.next() % g_list_length(listed));
        dendrel_free_misc_list(listed);
        if (random.next() % 4 == 0) dendrel_remove_document_misc(root, 0);
        break;
      }
    }
  }
}

std::string written(const DendrelNode *node, GError **error) {
  gsize length = 0;
  char *text = dendrel_write_string(node, DENDREL_WRITE_FAITHFUL, 2, &length, error);
  std::string out = text ? std::string(text, length) : "";
  g_free(text);
  return out;
}

// The lengths of the longest common beginning and end of in and out, not
// overlapping in either.
std::pair<std::size_t, std::size_t> common_ends(const std::string &in, const std::string &out) {
  std::size_t prefix = 0;
  while (prefix < in.size() && prefix < out.size() && in[prefix] == out[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < in.size() - prefix && suffix < out.size() - prefix &&
         in[in.size() - 1 - suffix] == out[out.size() - 1 - suffix])
    ++suffix;
  return {prefix, suffix};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  DendrelParseFlags flags = kModels[data[0] & 3];
  auto *doc = reinterpret_cast<const char *>(data + 1);
  auto length = static_cast<gssize>(size - 1);
  DendrelNode *plain = dendrel_parse_data(doc, length, flags, nullptr);
  DendrelNode *tree = dendrel_parse_data(
      doc, length, static_cast<DendrelParseFlags>(flags | DENDREL_PARSE_FAITHFUL), nullptr);
  if (!plain != !tree || (tree && !same_tree(plain, tree))) std::abort();
  dendrel_free_tree(plain);
  if (!tree) return 0;
  GError *error = nullptr;
  std::string back = written(tree, &error);
  if (error || back != std::string(doc, static_cast<std::size_t>(length))) {
    // Only a UTF-16 or ISO-8859-1 document with a name character that expat
    // takes there alone is read as without the flag: the checked writer's
    // text, or its refusal.
    gsize n = 0;
    char *checked = dendrel_write_string(tree, DENDREL_WRITE_DEFAULT, 2, &n, nullptr);
    bool fallback = error ? !checked : checked && back == std::string(checked, n);
    g_free(checked);
    if (!fallback) std::abort();
    g_clear_error(&error);
    dendrel_free_tree(tree);
    return 0;
  }

  Random random{data[0]};
  // One value alone: every byte outside its start tag stays (no '<' in
  // what changed of the input).
  if (tree->attributes && (data[0] & 4)) {
    auto *first = static_cast<DendrelAttribute *>(tree->attributes->data);
    dendrel_set_attribute(tree, first->name, "v'\"<&>");
    std::string out = written(tree, &error);
    if (error) std::abort();
    std::string in(doc, static_cast<std::size_t>(length));
    auto [prefix, suffix] = common_ends(in, out);
    if (in.find('<', prefix) < in.size() - suffix) std::abort();
  }
  // One comment alone, added before the root's first child: the output is
  // the input with bytes inserted in one place, and nothing else changed.
  if (tree->children && (data[0] & 8) && !(data[0] & 4) &&
      dendrel_add_misc(tree, 0, DENDREL_MISC_COMMENT, nullptr, " fuzz ")) {
    std::string out = written(tree, &error);
    if (error) std::abort();
    std::string in(doc, static_cast<std::size_t>(length));
    auto [prefix, suffix] = common_ends(in, out);
    if (prefix + suffix != in.size() || out.size() <= in.size()) std::abort();
  }
  edit_at_random(tree, random, 1 + (data[0] >> 5));
  std::string out = written(tree, &error);
  if (error) {
    if (error->code != DENDREL_ERROR_UNWRITABLE) std::abort();
    g_error_free(error);
  } else {
    DendrelNode *again =
        dendrel_parse_data(out.data(), static_cast<gssize>(out.size()), flags, nullptr);
    if (!again || !same_tree(tree, again)) std::abort();
    dendrel_free_tree(again);
    again = dendrel_parse_data(out.data(), static_cast<gssize>(out.size()),
                               static_cast<DendrelParseFlags>(flags | DENDREL_PARSE_FAITHFUL), nullptr);
    if (!again || items(tree) != items(again)) std::abort();
    dendrel_free_tree(again);
  }
  // The checked writer lays the edited tree out anew, with what stands
  // between its elements: it too reads back as the tree, or refuses.
  gsize n = 0;
  auto checked_flags = (flags & DENDREL_PARSE_TEXT_RUNS) ? DENDREL_WRITE_TEXT_RUNS
                                                         : DENDREL_WRITE_DEFAULT;
  char *checked = dendrel_write_string(tree, checked_flags, 2, &n, &error);
  if (!checked) {
    if (!error || error->code != DENDREL_ERROR_UNWRITABLE) std::abort();
    g_clear_error(&error);
  } else {
    DendrelNode *again = dendrel_parse_data(checked, static_cast<gssize>(n), flags, nullptr);
    if (!again || !same_tree(tree, again)) std::abort();
    dendrel_free_tree(again);
    g_free(checked);
  }
  dendrel_free_tree(tree);
  return 0;
}
