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
// (default declarations aside): their URIs are left to the declarations in
// scope, and no prefix of the writer's own may take theirs.
void add_pair(GHashTable *declared, GHashTable *used, const char *prefix,
              const char *uri) noexcept {
  if (!prefix[0]) return;
  g_hash_table_add(declared, const_cast<char *>(uri));
  g_hash_table_add(used, g_strdup(prefix));
}

void add_declared(GHashTable *declared, GHashTable *used, const DendrelNode *node) noexcept {
  char **const *slot = tree::namespaces_of(node);
  if (!slot || !*slot) return;
  for (char **pair = *slot; pair[0] && pair[1]; pair += 2) add_pair(declared, used, pair[0], pair[1]);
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

}  // namespace

Prefixes::Prefixes(const DendrelNode *top, const char *const *outer) noexcept
    : declarations_(g_ptr_array_new_with_free_func(free_declaration)),
      by_uri_(g_hash_table_new(g_str_hash, g_str_equal)),
      key_(g_string_new(nullptr)),
      used_(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr)),
      local_(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
  collect(top, outer);
}

Prefixes::~Prefixes() {
  g_hash_table_destroy(by_uri_);
  g_ptr_array_free(declarations_, TRUE);
  g_string_free(key_, TRUE);
  g_hash_table_destroy(used_);
  g_hash_table_destroy(local_);
}

// One walk gathers the namespaces that need a prefix, in order of first
// use, the document's own prefixes and the prefixes that names use as they
// are; the choice comes after, when all of them are known.
void Prefixes::collect(const DendrelNode *top, const char *const *outer) noexcept {
  GHashTable *declared = g_hash_table_new(g_str_hash, g_str_equal);  // borrowed strings
  GHashTable *used = used_;
  // Declarations above the written top are in scope of it, and so are
  // those from outside its tree.
  for (const char *const *pair = outer; pair && pair[0] && pair[1]; pair += 2)
    add_pair(declared, used, pair[0], pair[1]);
  for (const DendrelNode *up = top->parent; up; up = up->parent) add_declared(declared, used, up);
  tree::ConstCursor walk(top);
  do {
    const DendrelNode *node = walk.node();
    if (!node) break;  // a null child: the writer reports it
    add_declared(declared, used, node);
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
  // A namespace that the document declares a prefix for is written with
  // the prefix in scope, not declared on the top.
  // One pass that keeps the others in their order: removing them one at a
  // time would move the rest along for each.
  if (g_hash_table_size(declared)) {
    guint kept = 0;
    for (guint i = 0; i < declarations_->len; ++i) {
      auto *declaration = static_cast<Declaration *>(g_ptr_array_index(declarations_, i));
      if (g_hash_table_contains(declared, declaration->uri)) {
        g_hash_table_remove(by_uri_, declaration->uri);
        free_declaration(declaration);
      } else {
        g_ptr_array_index(declarations_, kept++) = declaration;
      }
    }
    // The slots past the kept ones hold nothing of their own any more.
    while (declarations_->len > kept) g_ptr_array_steal_index(declarations_, declarations_->len - 1);
  }
  g_hash_table_destroy(declared);
  last_ = nullptr;
  assign();
}

char *Prefixes::fresh() noexcept {
  char *prefix = nullptr;
  do {
    g_free(prefix);
    prefix = g_strdup_printf("ns%u", ++counter_);
  } while (g_hash_table_contains(used_, prefix));
  g_hash_table_add(used_, g_strdup(prefix));
  return prefix;
}

void Prefixes::assign() noexcept {
  for (guint i = 0; i < declarations_->len; ++i) {
    auto *declaration = static_cast<Declaration *>(g_ptr_array_index(declarations_, i));
    declaration->prefix = fresh();
  }
}

const char *Prefixes::local(const char *uri, const char **stored_uri) noexcept {
  gpointer key = nullptr, value = nullptr;
  if (!g_hash_table_lookup_extended(local_, uri, &key, &value)) {
    key = g_strdup(uri);
    value = fresh();
    g_hash_table_insert(local_, key, value);
  }
  *stored_uri = static_cast<const char *>(key);
  return static_cast<const char *>(value);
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
