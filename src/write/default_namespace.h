// The default namespace in scope as the checked writer goes down a tree,
// and the declarations that keep each element in its own. Never installed.
#ifndef DENDREL_WRITE_DEFAULT_NAMESPACE_H
#define DENDREL_WRITE_DEFAULT_NAMESPACE_H

#include <glib.h>

#include "common/stack.h"

namespace dendrel::write {

class DefaultNamespace {
 public:
  enum class Verdict {
    same,         // nothing to write, or *declare
    contradicts,  // the element's xmlns attribute names another namespace
    into_one,     // its xmlns attribute puts an element without one into one
  };

  // Whether an element without a namespace URI and without an xmlns
  // attribute changes nothing, as in most trees: no default namespace is
  // in scope.
  bool none_in_scope() const noexcept { return !scope_.uri; }

  // The element at level enters, with its namespace URI (null for none;
  // xml_prefix when it is the XML namespace, written with its prefix) and
  // the value of its own xmlns attribute (null for none). *declare receives
  // the URI of a default declaration to write ("" to undeclare), or null.
  Verdict enter(int level, const char *uri, bool xml_prefix, const char *xmlns,
                const char **declare) noexcept;
  // The element at level, written with a prefix, declares the default
  // namespace uri ("" to undeclare it) for the elements below, as the
  // document did.
  void declare(int level, const char *uri) noexcept {
    saved_.push(Saved{level, scope_});
    scope_ = Scope{uri, true};
  }
  // The default namespace in scope: null for none, "" when undeclared.
  const char *in_scope() const noexcept { return scope_.uri; }
  // The element at level is done: the scope outside it comes back.
  void leave(int level) noexcept {
    while (!saved_.empty() && saved_.top().level == level) scope_ = saved_.pop().scope;
  }

 private:
  // Null for none declared, "" after xmlns="". of_element tells a
  // namespace that an element is in, which an element without one below
  // must undeclare, from one that an xmlns attribute of an element without
  // a namespace put in scope (a plain-mode tree's own declaration, kept as
  // it is).
  struct Scope {
    const char *uri = nullptr;
    bool of_element = false;
  };
  // The scopes the current one replaced, each with the level of the
  // element that replaced it: most trees never push one.
  struct Saved {
    int level;
    Scope scope;
  };
  Scope scope_;
  common::Stack<Saved> saved_;
};

}  // namespace dendrel::write

#endif
