// The prefixes of the checked writer: which prefix each namespace of a
// prefixed attribute ("URI*local") is written with. Never installed.
#ifndef DENDREL_WRITE_PREFIXES_H
#define DENDREL_WRITE_PREFIXES_H

#include "dendrel.h"
#include "write/reserved_namespaces.h"

namespace dendrel::write {

// One prefix declaration that the written top carries.
struct Declaration {
  char *uri;     // owned
  char *prefix;  // owned
  const DendrelNode *node;  // the first element with an attribute in uri
  const char *attribute;    // that attribute's name, for messages
};

// Built only for a subtree that has an attribute in a namespace other than
// the XML one, so that trees without any pay nothing. Each such namespace
// that no declaration of the document binds gets one prefix for the whole
// subtree, chosen as the header says.
class Prefixes {
 public:
  // outer: declarations in scope of top from outside its tree, prefix,
  // URI ... outermost first (null for none), read during the call.
  Prefixes(const DendrelNode *top, const char *const *outer) noexcept;
  ~Prefixes();
  Prefixes(const Prefixes &) = delete;
  Prefixes &operator=(const Prefixes &) = delete;

  // The prefix of the namespace [uri, uri + length); null for one that no
  // attribute of the subtree has, or that a declaration of the document
  // binds (the writer then takes the prefix in scope, or local()).
  const char *lookup(const char *uri, gsize length) noexcept;
  // A prefix of the writer's own for uri (NUL-terminated) where no prefix
  // of the document's is in scope for it: one that no name and no
  // declaration of the subtree uses, the same for the same URI, declared
  // by the element that needs it. The strings live as long as this.
  const char *local(const char *uri, const char **stored_uri) noexcept;

  guint size() const noexcept { return declarations_->len; }
  const Declaration &at(guint i) const noexcept {
    return *static_cast<const Declaration *>(g_ptr_array_index(declarations_, i));
  }

 private:
  void collect(const DendrelNode *top, const char *const *outer) noexcept;
  const Declaration *find(const char *uri, gsize length) noexcept;
  void assign() noexcept;
  char *fresh() noexcept;

  GPtrArray *declarations_;  // Declaration *, in order of first use, owned
  GHashTable *by_uri_;       // uri (of a declaration) → Declaration *
  GString *key_;             // a NUL-terminated copy of the URI looked up
  GHashTable *used_;         // prefixes taken (owned)
  GHashTable *local_;        // uri → prefix of local() (both owned)
  unsigned counter_ = 0;
  const Declaration *last_ = nullptr;
};

}  // namespace dendrel::write

#endif
