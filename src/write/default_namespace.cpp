// The default namespace: declared where an element's URI is not the one in
// scope, undeclared below one that an element is in.
#include "write/default_namespace.h"

#include <cstring>

namespace dendrel::write {

DefaultNamespace::Verdict DefaultNamespace::enter(int level, const char *uri, bool xml_prefix,
                                                  const char *xmlns,
                                                  const char **declare) noexcept {
  *declare = nullptr;
  const Scope outer = scope_;
  Scope inner = outer;
  if (uri && !xml_prefix) {
    if (xmlns && std::strcmp(xmlns, uri) != 0) return Verdict::contradicts;
    bool in_scope = outer.uri && std::strcmp(uri, outer.uri) == 0;
    if (!xmlns && !in_scope) *declare = uri;
    inner = Scope{uri, true};
  } else {
    bool undeclare = !uri && outer.of_element && outer.uri && outer.uri[0];
    if (xmlns) {
      if (undeclare && xmlns[0]) return Verdict::into_one;
      inner = Scope{xmlns, false};
    } else if (undeclare) {
      *declare = "";
      inner = Scope{"", true};
    }
  }
  if (inner.uri != outer.uri || inner.of_element != outer.of_element) {
    saved_.push(Saved{level, outer});
    scope_ = inner;
  }
  return Verdict::same;
}

}  // namespace dendrel::write
