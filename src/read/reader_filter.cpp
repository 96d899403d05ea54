// The pull reader's filter: a compiled path decided at each start tag.
//
// Each open element carries two sets of step numbers: `reached`, the j for
// which the first j steps select it (the document above the top element
// is reached by 0 steps), and `below`, the descendant steps (after "//")
// whose context is the element or one of its ancestors. A child is tested
// against the child steps reached at its parent and the descendant steps
// below it; it is selected when all steps reach it. A position predicate
// counts, per parent, the children that the step and the predicates before
// it kept, as the evaluator counts them below the same parent. Nothing of
// an element outside a selected one is built.
#include "read/reader_filter.h"

#include <cstring>

#include "common/stack.h"
#include "read/reader.h"
#include "traverse/path_internal.h"

namespace dendrel::read {

class ReaderFilter {
 public:
  explicit ReaderFilter(DendrelPath *path) noexcept : path_(path) {
    // The document: 0 steps reach it.
    bool descendant = path->step_count && path->steps[0].axis == path::Axis::descendant;
    open_.push(Open{1, descendant ? guint64{1} : 0, 0, false, false});
  }
  ~ReaderFilter() {
    dendrel_path_free(path_);
    for (std::size_t i = 0; i < done_.size(); ++i) dendrel_free_tree(done_[i]);
  }
  ReaderFilter(const ReaderFilter &) = delete;
  ReaderFilter &operator=(const ReaderFilter &) = delete;

  // Decides on a start tag; true when the element is selected.
  bool start(const XML_Char *name, const XML_Char **attributes, bool building) noexcept;
  void end() noexcept { pop(); }
  void pop() noexcept {
    counters_.truncate(open_.top().counters);
    open_.pop();
  }
  bool top_built() noexcept { return open_.top().built; }
  bool top_selected() noexcept { return open_.top().selected; }

  // Selected tops whose events were reported, waiting to be taken.
  common::Stack<DendrelNode *> done_;

 private:
  struct Open {
    guint64 reached;
    guint64 below;
    std::size_t counters;  // where its children's counters begin
    bool built;
    bool selected;
  };
  struct Counter {
    std::size_t step;
    std::size_t predicate;
    std::size_t count;
  };

  bool passes(std::size_t step, const XML_Char *name, const XML_Char **attributes) noexcept;
  std::size_t &counter(std::size_t step, std::size_t predicate) noexcept;

  DendrelPath *path_;
  common::Stack<Open> open_;
  common::Stack<Counter> counters_;  // of the open elements' children, innermost last
};

namespace {

using path::NamespaceTest;
using path::NameTest;
using path::Predicate;
using path::PredicateKind;

// expat's name of an element: "uri*local" in namespace mode, else as written.
bool name_matches(const NameTest &test, const XML_Char *name) noexcept {
  const char *separator = std::strrchr(name, kNamespaceSeparator);
  const char *local = separator ? separator + 1 : name;
  if (test.name && std::strcmp(test.name, local) != 0) return false;
  switch (test.space) {
    case NamespaceTest::any:
      return true;
    case NamespaceTest::none:
      return !separator;
    case NamespaceTest::uri:
      return separator && std::strlen(test.uri) == static_cast<std::size_t>(separator - name) &&
             std::memcmp(test.uri, name, static_cast<std::size_t>(separator - name)) == 0;
  }
  return false;
}

const XML_Char *attribute_value(const XML_Char **attributes, const char *name) noexcept {
  for (const XML_Char **pair = attributes; pair[0]; pair += 2)
    if (std::strcmp(pair[0], name) == 0) return pair[1];
  return nullptr;
}

}  // namespace

std::size_t &ReaderFilter::counter(std::size_t step, std::size_t predicate) noexcept {
  for (std::size_t i = open_.top().counters; i < counters_.size(); ++i)
    if (counters_[i].step == step && counters_[i].predicate == predicate) return counters_[i].count;
  counters_.push(Counter{step, predicate, 0});
  return counters_.top().count;
}

bool ReaderFilter::passes(std::size_t step, const XML_Char *name,
                          const XML_Char **attributes) noexcept {
  const path::Step &tested = path_->steps[step];
  if (!name_matches(tested.test, name)) return false;
  for (std::size_t i = 0; i < tested.predicate_count; ++i) {
    const Predicate &predicate = tested.predicates[i];
    const XML_Char *value = nullptr;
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
      default:  // refused when the filter was set
        return false;
    }
  }
  return true;
}

bool ReaderFilter::start(const XML_Char *name, const XML_Char **attributes,
                         bool building) noexcept {
  Open parent = open_.top();
  guint64 candidates = parent.below;
  for (std::size_t step = 0; step < path_->step_count; ++step)
    if ((parent.reached >> step & 1) && path_->steps[step].axis == path::Axis::child)
      candidates |= guint64{1} << step;
  guint64 reached = 0;
  for (std::size_t step = 0; step < path_->step_count; ++step)
    if ((candidates >> step & 1) && passes(step, name, attributes))
      reached |= guint64{1} << (step + 1);
  guint64 below = parent.below;
  for (std::size_t step = 0; step < path_->step_count; ++step)
    if ((reached >> step & 1) && path_->steps[step].axis == path::Axis::descendant)
      below |= guint64{1} << step;
  bool selected = (reached >> path_->step_count) & 1;
  open_.push(Open{reached, below, counters_.size(), building || selected, selected});
  return selected;
}

namespace {

DendrelReader *reader_of(void *user_data) noexcept {
  return static_cast<ReaderBuilder *>(static_cast<Builder *>(user_data))->reader;
}

void XMLCALL on_filtered_start(void *user_data, const XML_Char *name,
                               const XML_Char **attributes) noexcept {
  DendrelReader *reader = reader_of(user_data);
  ReaderFilter &filter = *reader->filter;
  Builder &builder = reader->builder;
  reader->saw_element = true;
  bool building = !builder.open.empty();
  bool selected = filter.start(name, attributes, building);
  if (!selected && !building) {
    forget_declarations(&builder);
    return;
  }
  if (!building && builder.root) {  // the top selected before: its events are out
    filter.done_.push(builder.root);
    builder.root = nullptr;
  }
  builder.handlers.start_element(&builder, name, attributes);
  if (selected) report_event(reader, DENDREL_READER_START, builder.open.top().node);
}

void XMLCALL on_filtered_end(void *user_data, const XML_Char *name) noexcept {
  DendrelReader *reader = reader_of(user_data);
  ReaderFilter &filter = *reader->filter;
  Builder &builder = reader->builder;
  bool built = filter.top_built();
  bool selected = filter.top_selected();
  filter.end();
  if (!built) return;
  DendrelNode *node = builder.open.top().node;
  builder.handlers.end_element(&builder, name);
  if (selected) report_event(reader, DENDREL_READER_END, node);
}

// What a filter reads at a start tag, or why it cannot.
const char *undecidable(const DendrelPath *path) noexcept {
  if (!path->absolute) return "a filter path begins with '/' or '//'";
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

void install_filter_handlers(DendrelReader *reader) noexcept {
  XML_SetElementHandler(reader->parser, on_filtered_start, on_filtered_end);
}

void delete_filter(ReaderFilter *filter) noexcept { delete filter; }

void take_from_filter(DendrelReader *reader, DendrelNode *node) noexcept {
  if (ReaderFilter *filter = reader->filter) {
    common::Stack<DendrelNode *> &done = filter->done_;
    for (std::size_t i = done.size(); i-- > 0;) {
      if (done[i] != node) continue;
      done[i] = done.top();
      done.pop();
      return;
    }
  }
  dendrel_unlink_node(node);
}

void drop_from_filter(DendrelReader *reader, DendrelNode *ended) noexcept {
  if (ended) {
    take_from_filter(reader, ended);
    dendrel_free_tree(ended);
    return;
  }
  // The skipped element's open elements above it have ended with it.
  if (reader->filter)
    for (unsigned long i = 1; i < reader->skip_depth; ++i) reader->filter->pop();
}

void filter_skip_ended(DendrelReader *reader) noexcept {
  if (reader->filter) reader->filter->pop();
}

void release_reported(DendrelReader *reader) noexcept {
  ReaderFilter *filter = reader->filter;
  if (!filter) return;
  for (std::size_t i = 0; i < filter->done_.size(); ++i) dendrel_free_tree(filter->done_[i]);
  filter->done_.clear();
  Builder &builder = reader->builder;
  if (builder.root && builder.open.empty()) {
    dendrel_free_tree(builder.root);
    builder.root = nullptr;
  }
}

}  // namespace dendrel::read

extern "C" gboolean dendrel_reader_set_filter(DendrelReader *reader, const char *path,
                                              GError **error) noexcept {
  if (!reader || !path) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT,
                        reader ? "null path" : "null reader");
    return FALSE;
  }
  if (reader->started) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT,
                        "a filter is set before the first event");
    return FALSE;
  }
  DendrelPath *compiled = dendrel_path_new(path, error);
  if (!compiled) return FALSE;
  if (const char *why = dendrel::read::undecidable(compiled)) {
    g_set_error(error, DENDREL_ERROR, DENDREL_ERROR_PATH, "1: %s", why);
    dendrel_path_free(compiled);
    return FALSE;
  }
  dendrel::read::delete_filter(reader->filter);
  reader->filter = new dendrel::read::ReaderFilter(compiled);
  if (reader->parser) dendrel::read::install_filter_handlers(reader);
  return TRUE;
}
