// The prefixes that the document's own declarations bind where the checked
// writer stands in a namespace-mode tree: each element's declarations (the
// vector that the tree keeps) come into scope at its start tag and leave
// after its end tag. Never installed.
#ifndef DENDREL_WRITE_PREFIX_SCOPE_H
#define DENDREL_WRITE_PREFIX_SCOPE_H

#include <glib.h>

#include "common/stack.h"

namespace dendrel::write {

class PrefixScope {
 public:
  PrefixScope() = default;
  PrefixScope(const PrefixScope &) = delete;
  PrefixScope &operator=(const PrefixScope &) = delete;
  ~PrefixScope();

  // Binds prefix to uri for the element at level; both strings must live
  // as long as the binding (the tree's own).
  void bind(int level, const char *prefix, const char *uri) noexcept;
  // The element at level is done: its bindings leave.
  void leave(int level) noexcept {
    while (!bindings_.empty() && bindings_.top().level == level) pop();
  }
  // The URI that prefix is bound to here; null when unbound.
  const char *uri_of(const char *prefix) const noexcept;
  // The prefix of the innermost binding of uri that no inner binding of
  // the same prefix hides; null when there is none. Only a few hidden
  // bindings are looked past, so that a hostile nesting of rebindings
  // costs no more than a few steps per element: past them, none is found
  // and the caller declares one of its own.
  const char *prefix_for(const char *uri) const noexcept;
  // The same for the length bytes at uri, which must stay as they are for
  // the write (a tree's own string): the last few answers are kept while no
  // binding comes or goes, since an element's namespaces are mostly its
  // neighbours'.
  const char *prefix_for(const char *uri, gsize length) noexcept;
  // The binding's own string of prefix; null when prefix is unbound.
  const char *stored_prefix(const char *prefix) const noexcept;
  // Whether bindings is empty: most trees declare no prefix.
  bool empty() const noexcept { return bindings_.empty(); }
  // For a binding made at a level below 0 (one from above the written top,
  // which the top declares once it is used): true the first time prefix
  // is asked for it, false after and for any other binding.
  bool first_use_of_outer(const char *prefix) noexcept;

 private:
  struct Binding {
    int level;
    const char *prefix, *uri;
    guint outer_prefix, outer_uri;  // 1-based indexes of the bindings hidden; 0 for none
    bool used;
  };
  void pop() noexcept;

  struct Answer {
    const char *uri;
    gsize length;
    const char *prefix;
    guint generation;  // of the bindings it was found in; 0 for none
  };
  common::Stack<Binding> bindings_;
  Answer answers_[4] = {};
  guint next_answer_ = 0;
  guint generation_ = 1;  // changes with every binding that comes or goes
  guint outer_unused_ = 0;  // bindings from above the top not used yet
  GString *key_ = nullptr;
  GHashTable *by_prefix_ = nullptr;  // prefix → 1-based index of its binding
  GHashTable *by_uri_ = nullptr;     // uri → 1-based index of its innermost binding
};

}  // namespace dendrel::write

#endif
