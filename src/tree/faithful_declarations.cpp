// The declarations of a faithful document's internal subset, read from its
// prolog when an edited tag first needs them: the entities that attribute
// values may refer to, the attributes of a type other than CDATA, and the
// defaults. expat reads the prolog as it read it with the document, so the
// same declarations count.
#include "tree/faithful_declarations.h"

#include <expat.h>

#include <cstring>

namespace dendrel::tree {
namespace {



FaithfulDoc *doc_of(void *user_data) noexcept { return static_cast<FaithfulDoc *>(user_data); }

void insert_first(GHashTable **table, char *key, char *value) noexcept {
  if (!*table) *table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  if (g_hash_table_contains(*table, key)) {
    g_free(key);
    g_free(value);
    return;
  }
  g_hash_table_insert(*table, key, value);
}

void XMLCALL on_entity_decl(void *user_data, const XML_Char *name, int is_parameter_entity,
                            const XML_Char *value, int value_length, const XML_Char *,
                            const XML_Char *, const XML_Char *, const XML_Char *) noexcept {
  if (is_parameter_entity || !value) return;
  insert_first(&doc_of(user_data)->entities, g_strdup(name),
               g_strndup(value, static_cast<gsize>(value_length)));
}

// The first declaration of an attribute binds; later ones are ignored.
void XMLCALL on_attlist_decl(void *user_data, const XML_Char *element, const XML_Char *attribute,
                             const XML_Char *type, const XML_Char *value, int) noexcept {
  FaithfulDoc *doc = doc_of(user_data);
  char *key = g_strconcat(element, "\n", attribute, nullptr);
  if (doc->tokenized && g_hash_table_contains(doc->tokenized, key)) {
    g_free(key);
    return;
  }
  insert_first(&doc->tokenized, g_strdup(key),
               g_strdup(std::strcmp(type, "CDATA") == 0 ? "" : "t"));
  if (value)
    insert_first(&doc->defaults, key, g_strdup(value));
  else
    g_free(key);
}

}  // namespace

void read_declarations(FaithfulDoc *doc, gsize root_start) noexcept {
  std::lock_guard<std::mutex> hold(doc->lock);
  if (doc->declarations_read) return;
  doc->declarations_read = true;
  // Only a prolog with a DOCTYPE declares anything.
  if (root_start <= doc->length && memmem(doc->source, root_start, "<!DOCTYPE", 9)) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser) {
      XML_SetUserData(parser, doc);
      XML_SetEntityDeclHandler(parser, on_entity_decl);
      XML_SetAttlistDeclHandler(parser, on_attlist_decl);
      // The prolog alone: expat then finds no element, which is of no
      // account here.
      XML_Parse(parser, doc->source, static_cast<int>(root_start < G_MAXINT ? root_start : G_MAXINT),
                XML_TRUE);
      XML_ParserFree(parser);
    }
  }
}

}  // namespace dendrel::tree
