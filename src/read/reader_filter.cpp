// The pull reader's filter: the path decides at each start tag whether the
// element is selected (common/start_tag_path.h); a selected element is
// built with its subtree, and nothing of an element outside a selected one
// is built.
#include "read/reader_filter.h"

#include "common/stack.h"
#include "common/start_tag_path.h"
#include "read/reader.h"
#include "tree/node_record.h"

namespace dendrel::read {

// The namespace declarations of the open elements that nothing builds
// (outside any selected one), innermost first: each such element that
// declares some adds a frame. A selected top holds a reference to the
// frame in force at its start tag, so that its scope outlives the
// elements, and frames are shared by every top below them.
struct ScopeFrame {
  guint refs;
  ScopeFrame *outer;  // a reference of this frame's
  char **pairs;       // prefix, URI, ... as expat reported them (owned)
};

inline ScopeFrame *acquire_frame(ScopeFrame *frame) noexcept {
  if (frame) ++frame->refs;
  return frame;
}

// A chain is released frame by frame: a document may nest declarations a
// million deep.
inline void release_frame(ScopeFrame *frame) noexcept {
  while (frame && --frame->refs == 0) {
    ScopeFrame *outer = frame->outer;
    g_strfreev(frame->pairs);
    g_free(frame);
    frame = outer;
  }
}

class ReaderFilter {
 public:
  explicit ReaderFilter(common::StartTagPath *path) noexcept : path_(path) {}
  ~ReaderFilter() {
    common::start_tag_path_free(path_);
    for (std::size_t i = 0; i < done_.size(); ++i) {
      dendrel_free_tree(done_[i].node);
      release_frame(done_[i].scope);
    }
    release_frame(top_scope_);
    release_frame(scope_);
  }
  ReaderFilter(const ReaderFilter &) = delete;
  ReaderFilter &operator=(const ReaderFilter &) = delete;

  // Decides on a start tag; true when the element is selected.
  bool start(const XML_Char *name, const XML_Char **attributes, bool building,
             char separator) noexcept {
    bool selected = common::start_tag_path_enter(path_, name, separator, attributes);
    open_.push(Open{building || selected, selected, false});
    return selected;
  }
  void pop() noexcept {
    common::start_tag_path_leave(path_);
    if (open_.pop().declares) {
      ScopeFrame *frame = scope_;
      scope_ = acquire_frame(frame->outer);
      release_frame(frame);
    }
  }
  bool top_built() noexcept { return open_.top().built; }
  bool top_selected() noexcept { return open_.top().selected; }

  // The element just started is not built: its declarations (the
  // builder's, taken over) stay in scope until its end tag.
  void keep_declarations(GPtrArray *&declared) noexcept {
    if (!declared || !declared->len) return;
    g_ptr_array_add(declared, nullptr);
    auto *frame = g_new(ScopeFrame, 1);
    frame->refs = 1;
    frame->outer = scope_;
    frame->pairs = reinterpret_cast<char **>(g_ptr_array_free(declared, FALSE));
    declared = nullptr;
    scope_ = frame;
    open_.top().declares = true;
  }

  // The builder's root is a new selected top, in the scope in force.
  void root_started() noexcept {
    release_frame(top_scope_);
    top_scope_ = acquire_frame(scope_);
  }
  // The builder's root is gone (taken, skipped or released).
  void root_gone() noexcept {
    release_frame(top_scope_);
    top_scope_ = nullptr;
  }
  // The root's events are out: it waits among the done.
  void root_done(DendrelNode *root) noexcept {
    done_.push(Done{root, top_scope_});
    top_scope_ = nullptr;
  }
  // The scope of the selected top; null for none or for no top of the
  // filter's.
  const ScopeFrame *scope_of(const DendrelNode *top, const DendrelNode *root) const noexcept {
    if (top == root) return top_scope_;
    for (std::size_t i = done_.size(); i-- > 0;)
      if (done_[i].node == top) return done_[i].scope;
    return nullptr;
  }

  // Selected tops whose events were reported, waiting to be taken, each
  // with its scope.
  struct Done {
    DendrelNode *node;
    ScopeFrame *scope;
  };
  common::Stack<Done> done_;

 private:
  struct Open {
    bool built;
    bool selected;
    bool declares;  // added a frame to scope_
  };
  common::StartTagPath *path_;
  common::Stack<Open> open_;
  ScopeFrame *scope_ = nullptr;      // of the open elements not built
  ScopeFrame *top_scope_ = nullptr;  // of the builder's root
};

namespace {

DendrelReader *reader_of(void *user_data) noexcept {
  return static_cast<ReaderBuilder *>(static_cast<Builder *>(user_data))->reader;
}

void XMLCALL on_filtered_start(void *user_data, const XML_Char *name,
                               const XML_Char **attributes) noexcept {
  DendrelReader *reader = reader_of(user_data);
  ReaderFilter &filter = *reader->filter;
  Builder &builder = reader->builder;
  bool building = !builder.open.empty();
  bool selected = filter.start(name, attributes, building,
                               reader->namespaces ? kNamespaceSeparator : '\0');
  if (!builder.unit && !reader->saw_element) note_unit(&builder);
  reader->saw_element = true;
  if (!selected && !building) {
    filter.keep_declarations(builder.declared);
    forget_declarations(&builder);
    return;
  }
  if (!building && builder.root) {  // the top selected before: its events are out
    filter.root_done(builder.root);
    builder.root = nullptr;
  }
  builder.handlers.start_element(&builder, name, attributes);
  if (!building) filter.root_started();
  if (selected) report_event(reader, DENDREL_READER_START, builder.open.top().node);
}

void XMLCALL on_filtered_end(void *user_data, const XML_Char *name) noexcept {
  DendrelReader *reader = reader_of(user_data);
  ReaderFilter &filter = *reader->filter;
  Builder &builder = reader->builder;
  bool built = filter.top_built();
  bool selected = filter.top_selected();
  filter.pop();
  if (!built) return;
  DendrelNode *node = builder.open.top().node;
  builder.handlers.end_element(&builder, name);
  if (selected) report_event(reader, DENDREL_READER_END, node);
}

}  // namespace

void install_filter_handlers(DendrelReader *reader) noexcept {
  if (reader->thread) {
    use_threaded_handlers(reader, on_filtered_start, on_filtered_end, false);
    return;
  }
  install_handlers(reader->parser, &reader->builder);
  XML_SetElementHandler(reader->parser, on_filtered_start, on_filtered_end);
}

void delete_filter(ReaderFilter *filter) noexcept { delete filter; }

void take_from_filter(DendrelReader *reader, DendrelNode *node) noexcept {
  if (ReaderFilter *filter = reader->filter) {
    if (!reader->builder.root) filter->root_gone();
    common::Stack<ReaderFilter::Done> &done = filter->done_;
    for (std::size_t i = done.size(); i-- > 0;) {
      if (done[i].node != node) continue;
      release_frame(done[i].scope);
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
  if (reader->filter) {
    if (!reader->builder.root) reader->filter->root_gone();
    for (unsigned long i = 1; i < reader->skip_depth; ++i) reader->filter->pop();
  }
}

void filter_skip_ended(DendrelReader *reader) noexcept {
  if (reader->filter) reader->filter->pop();
}

void release_reported(DendrelReader *reader) noexcept {
  ReaderFilter *filter = reader->filter;
  if (!filter) return;
  for (std::size_t i = 0; i < filter->done_.size(); ++i) {
    dendrel_free_tree(filter->done_[i].node);
    release_frame(filter->done_[i].scope);
  }
  filter->done_.clear();
  Builder &builder = reader->builder;
  if (builder.root && builder.open.empty()) {
    dendrel_free_tree(builder.root);
    builder.root = nullptr;
    filter->root_gone();
  }
}

void root_taken(DendrelReader *reader) noexcept {
  if (reader->filter) reader->filter->root_gone();
}

namespace {

void append_pairs(GPtrArray *scope, char *const *pairs) noexcept {
  for (char *const *pair = pairs; pair[0] && pair[1]; pair += 2) {
    g_ptr_array_add(scope, g_strdup(pair[0]));
    g_ptr_array_add(scope, g_strdup(pair[1]));
  }
}

}  // namespace

// Outermost first: the frames of the elements not built, from the far end
// of the chain, then the elements built above node, from its top down.
char **reader_scope(DendrelReader *reader) noexcept {
  const DendrelNode *node = reader->current;
  if (!node) return nullptr;
  common::Stack<const DendrelNode *> above;
  const DendrelNode *top = node;
  while (top->parent) {
    top = top->parent;
    char **const *slot = tree::namespaces_of(top);
    if (slot && *slot) above.push(top);
  }
  const ScopeFrame *frame =
      reader->filter ? reader->filter->scope_of(top, reader->builder.root) : nullptr;
  if (!frame && above.empty()) return nullptr;
  common::Stack<const ScopeFrame *> frames;
  for (; frame; frame = frame->outer) frames.push(frame);
  GPtrArray *scope = g_ptr_array_new();
  while (!frames.empty()) append_pairs(scope, frames.pop()->pairs);
  while (!above.empty()) append_pairs(scope, *tree::namespaces_of(above.pop()));
  g_ptr_array_add(scope, nullptr);
  return reinterpret_cast<char **>(g_ptr_array_free(scope, FALSE));
}

}  // namespace dendrel::read

extern "C" char **dendrel_reader_get_scope(DendrelReader *reader) noexcept {
  return reader ? dendrel::read::reader_scope(reader) : nullptr;
}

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
  dendrel::common::StartTagPath *compiled = dendrel::common::start_tag_path_new(path, error);
  if (!compiled) return FALSE;
  dendrel::read::delete_filter(reader->filter);
  reader->filter = new dendrel::read::ReaderFilter(compiled);
  if (reader->parser) dendrel::read::install_reader_handlers(reader);
  return TRUE;
}
