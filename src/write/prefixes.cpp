// Choosing the prefixes of the attributes in namespaces, once per write.
#include "write/prefixes.h"

#include "common/strings.h"
#include "tree/cursor.h"
#include "tree/node_record.h"

namespace dendrel::write {
namespace {

void free_declaration(gpointer data) {
  auto *declaration = static_cast<Declaration *>(data);
  g_free(declaration->uri);
  g_free(declaration->prefix);
  g_free(declaration);
}

// The prefixes that a tree read in namespace mode declared on this element
// (default declarations aside) become the preference of their URIs; an
// earlier preference stays.
void add_preferences(GHashTable *preferred, const DendrelNode *node) noexcept {
  char **const *slot = tree::namespaces_of(node);
  if (!slot || !*slot) return;
  for (char **pair = *slot; pair[0] && pair[1]; pair += 2)
    if (pair[0][0] && !g_hash_table_contains(preferred, pair[1]))
      g_hash_table_insert(preferred, pair[1], pair[0]);
}

// The prefix of a name written as it is ("p:x", or the p of "xmlns:p"),
// which no generated or borrowed prefix may take.
void add_used(GHashTable *used, const char *name) noexcept {
  const char *colon = std::strchr(name, ':');
  if (!colon || colon == name) return;
  gsize length = static_cast<gsize>(colon - name);
  if (same_bytes(name, length, "xmlns", 5)) {
    if (colon[1]) g_hash_table_add(used, g_strdup(colon + 1));
    return;
  }
  g_hash_table_add(used, g_strndup(name, length));
}

bool is_usable_prefix(const char *prefix) noexcept {
  if (!prefix[0] || g_str_equal(prefix, "xml") || g_str_equal(prefix, "xmlns")) return false;
  for (const char *p = prefix; *p; ++p)
    if (*p == ':' || *p == '*' || g_ascii_isspace(*p)) return false;
  return true;
}

}  // namespace

Prefixes::Prefixes(const DendrelNode *top) noexcept
    : declarations_(g_ptr_array_new_with_free_func(free_declaration)),
      by_uri_(g_hash_table_new(g_str_hash, g_str_equal)),
      key_(g_string_new(nullptr)) {
  collect(top);
}

Prefixes::~Prefixes() {
  g_hash_table_destroy(by_uri_);
  g_ptr_array_free(declarations_, TRUE);
  g_string_free(key_, TRUE);
}

// One walk gathers the namespaces that need a prefix, in order of first
// use, the document's own prefixes and the prefixes that names use as they
// are; the choice comes after, when all of them are known.
void Prefixes::collect(const DendrelNode *top) noexcept {
  GHashTable *preferred = g_hash_table_new(g_str_hash, g_str_equal);  // borrowed strings
  GHashTable *used = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
  // Declarations above the written top are in scope of it: the nearest
  // counts first.
  for (const DendrelNode *up = top->parent; up; up = up->parent) add_preferences(preferred, up);
  tree::ConstCursor walk(top);
  do {
    const DendrelNode *node = walk.node();
    if (!node) break;  // a null child: the writer reports it
    add_preferences(preferred, node);
    if (!node->namespace_uri && node->name) add_used(used, node->name);
    for (const GList *link = node->attributes; link; link = link->next) {
      auto *attribute = static_cast<const DendrelAttribute *>(link->data);
      if (!attribute || !attribute->name) continue;
      const char *star = std::strrchr(attribute->name, '*');
      if (!star) {
        add_used(used, attribute->name);
        continue;
      }
      gsize length = static_cast<gsize>(star - attribute->name);
      if (!length || is_xml_namespace(attribute->name, length) ||
          is_xmlns_namespace(attribute->name, length) || find(attribute->name, length))
        continue;
      auto *declaration = g_new0(Declaration, 1);
      declaration->uri = g_strndup(attribute->name, length);
      declaration->node = node;
      declaration->attribute = attribute->name;
      g_ptr_array_add(declarations_, declaration);
      g_hash_table_insert(by_uri_, declaration->uri, declaration);
    }
  } while (walk.next_entered());
  assign(preferred, used);
  g_hash_table_destroy(preferred);
  g_hash_table_destroy(used);
}

void Prefixes::assign(GHashTable *preferred, GHashTable *used) noexcept {
  unsigned counter = 0;
  for (guint i = 0; i < declarations_->len; ++i) {
    auto *declaration = static_cast<Declaration *>(g_ptr_array_index(declarations_, i));
    auto *wanted = static_cast<const char *>(g_hash_table_lookup(preferred, declaration->uri));
    if (wanted && is_usable_prefix(wanted) && !g_hash_table_contains(used, wanted)) {
      declaration->prefix = g_strdup(wanted);
    } else {
      do {
        g_free(declaration->prefix);
        declaration->prefix = g_strdup_printf("ns%u", ++counter);
      } while (g_hash_table_contains(used, declaration->prefix));
    }
    g_hash_table_add(used, g_strdup(declaration->prefix));
  }
}

const Declaration *Prefixes::find(const char *uri, gsize length) noexcept {
  if (last_ && same_bytes(uri, length, last_->uri, std::strlen(last_->uri))) return last_;
  g_string_truncate(key_, 0);
  g_string_append_len(key_, uri, static_cast<gssize>(length));
  auto *found = static_cast<const Declaration *>(g_hash_table_lookup(by_uri_, key_->str));
  if (found) last_ = found;
  return found;
}

const char *Prefixes::lookup(const char *uri, gsize length) noexcept {
  const Declaration *found = find(uri, length);
  return found ? found->prefix : nullptr;
}

}  // namespace dendrel::write
