// Compiled paths decided at each start tag, for the pull reader's filter.
//
// Each open element carries two sets of step numbers: `reached`, the j for
// which the first j steps select it (the document above the top element
// is reached by 0 steps), and `below`, the descendant steps (after "//")
// whose context is the element or one of its ancestors. A child is tested
// against the child steps reached at its parent and the descendant steps
// below it; it is selected when all steps reach it. A position predicate
// counts, per parent, the children that the step and the predicates before
// it kept, as the evaluator counts them below the same parent.
#include <cstring>

#include "dendrel.h"
#include "common/stack.h"
#include "common/start_tag_path.h"
#include "traverse/path_internal.h"

namespace dendrel::common {

class StartTagPath {
 public:
  explicit StartTagPath(DendrelPath *path) noexcept : path_(path) {
    bool descendant = path->step_count && path->steps[0].axis == path::Axis::descendant;
    open_.push(Open{1, descendant ? guint64{1} : 0, 0});
  }
  ~StartTagPath() { path::release(path_); }
  StartTagPath(const StartTagPath &) = delete;
  StartTagPath &operator=(const StartTagPath &) = delete;

  bool enter(const char *name, char separator, const char *const *attributes) noexcept;
  void leave() noexcept {
    counters_.truncate(open_.top().counters);
    open_.pop();
  }

 private:
  struct Open {
    guint64 reached;
    guint64 below;
    std::size_t counters;  // where its children's counters begin
  };
  struct Counter {
    std::size_t step;
    std::size_t predicate;
    std::size_t count;
  };

  bool passes(std::size_t step, const char *name, char separator,
              const char *const *attributes) noexcept;
  std::size_t &counter(std::size_t step, std::size_t predicate) noexcept;

  DendrelPath *path_;
  Stack<Open> open_;
  Stack<Counter> counters_;  // of the open elements' children, innermost last
};

namespace {

using path::NamespaceTest;
using path::NameTest;
using path::Predicate;
using path::PredicateKind;

bool name_matches(const NameTest &test, const char *name, char separator) noexcept {
  const char *split = separator ? std::strrchr(name, separator) : nullptr;
  const char *local = split ? split + 1 : name;
  if (test.name && std::strcmp(test.name, local) != 0) return false;
  switch (test.space) {
    case NamespaceTest::any:
      return true;
    case NamespaceTest::none:
      return !split;
    case NamespaceTest::uri:
      return split && std::strlen(test.uri) == static_cast<std::size_t>(split - name) &&
             std::memcmp(test.uri, name, static_cast<std::size_t>(split - name)) == 0;
  }
  return false;
}

const char *attribute_value(const char *const *attributes, const char *name) noexcept {
  for (const char *const *pair = attributes; pair[0]; pair += 2)
    if (std::strcmp(pair[0], name) == 0) return pair[1];
  return nullptr;
}

// Why a start tag cannot decide the path, or null when it can.
const char *undecidable(const DendrelPath *path) noexcept {
  if (!path->absolute) return "a filter path begins with '/' or '//'";
  if (path::has_prefixed_name(*path))
    return "a prefixed name needs the namespaces in scope, which a filter does not bind";
  if (path->step_count >= 64) return "a filter path has at most 63 steps";
  for (std::size_t step = 0; step < path->step_count; ++step) {
    const path::Step &tested = path->steps[step];
    if (tested.axis != path::Axis::child && tested.axis != path::Axis::descendant)
      return "a filter path has no '.' or '..' steps: each step names elements";
    for (std::size_t i = 0; i < tested.predicate_count; ++i) {
      switch (tested.predicates[i].kind) {
        case PredicateKind::has_attribute:
        case PredicateKind::attribute_is:
        case PredicateKind::attribute_not:
          break;
        case PredicateKind::position:
          if (tested.predicates[i].from_last)
            return "last() needs the siblings that follow, which a start tag cannot tell";
          break;
        default:
          return "a predicate on children or text needs what follows the start tag";
      }
    }
  }
  return nullptr;
}

}  // namespace

std::size_t &StartTagPath::counter(std::size_t step, std::size_t predicate) noexcept {
  for (std::size_t i = open_.top().counters; i < counters_.size(); ++i)
    if (counters_[i].step == step && counters_[i].predicate == predicate) return counters_[i].count;
  counters_.push(Counter{step, predicate, 0});
  return counters_.top().count;
}

bool StartTagPath::passes(std::size_t step, const char *name, char separator,
                          const char *const *attributes) noexcept {
  const path::Step &tested = path_->steps[step];
  if (!name_matches(tested.test, name, separator)) return false;
  for (std::size_t i = 0; i < tested.predicate_count; ++i) {
    const Predicate &predicate = tested.predicates[i];
    const char *value = nullptr;
    switch (predicate.kind) {
      case PredicateKind::has_attribute:
        if (!attribute_value(attributes, predicate.attribute)) return false;
        break;
      case PredicateKind::attribute_is:
        value = attribute_value(attributes, predicate.attribute);
        if (!value || std::strcmp(value, predicate.value) != 0) return false;
        break;
      case PredicateKind::attribute_not:
        value = attribute_value(attributes, predicate.attribute);
        if (!value || std::strcmp(value, predicate.value) == 0) return false;
        break;
      case PredicateKind::position:
        if (counter(step, i)++ != predicate.offset) return false;
        break;
      default:  // refused when the path was compiled
        return false;
    }
  }
  return true;
}

bool StartTagPath::enter(const char *name, char separator,
                         const char *const *attributes) noexcept {
  Open parent = open_.top();
  guint64 candidates = parent.below;
  for (std::size_t step = 0; step < path_->step_count; ++step)
    if ((parent.reached >> step & 1) && path_->steps[step].axis == path::Axis::child)
      candidates |= guint64{1} << step;
  guint64 reached = 0;
  for (std::size_t step = 0; step < path_->step_count; ++step)
    if ((candidates >> step & 1) && passes(step, name, separator, attributes))
      reached |= guint64{1} << (step + 1);
  guint64 below = parent.below;
  for (std::size_t step = 0; step < path_->step_count; ++step)
    if ((reached >> step & 1) && path_->steps[step].axis == path::Axis::descendant)
      below |= guint64{1} << step;
  open_.push(Open{reached, below, counters_.size()});
  return (reached >> path_->step_count) & 1;
}

StartTagPath *start_tag_path_new(const char *expression, GError **error) noexcept {
  DendrelPath *compiled = path::compile(expression, error);
  if (!compiled) return nullptr;
  if (const char *why = undecidable(compiled)) {
    g_set_error(error, DENDREL_ERROR, DENDREL_ERROR_PATH, "1: %s", why);
    path::release(compiled);
    return nullptr;
  }
  return new StartTagPath(compiled);
}

void start_tag_path_free(StartTagPath *path) noexcept { delete path; }

bool start_tag_path_enter(StartTagPath *path, const char *name, char separator,
                          const char *const *attributes) noexcept {
  return path->enter(name, separator, attributes);
}

void start_tag_path_leave(StartTagPath *path) noexcept { path->leave(); }

}  // namespace dendrel::common
