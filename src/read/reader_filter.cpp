// The pull reader's filter: the path decides at each start tag whether the
// element is selected (common/start_tag_path.h); a selected element is
// built with its subtree, and nothing of an element outside a selected one
// is built.
#include "read/reader_filter.h"

#include "common/stack.h"
#include "common/start_tag_path.h"
#include "read/reader.h"

namespace dendrel::read {

class ReaderFilter {
 public:
  explicit ReaderFilter(common::StartTagPath *path) noexcept : path_(path) {}
  ~ReaderFilter() {
    common::start_tag_path_free(path_);
    for (std::size_t i = 0; i < done_.size(); ++i) dendrel_free_tree(done_[i]);
  }
  ReaderFilter(const ReaderFilter &) = delete;
  ReaderFilter &operator=(const ReaderFilter &) = delete;

  // Decides on a start tag; true when the element is selected.
  bool start(const XML_Char *name, const XML_Char **attributes, bool building,
             char separator) noexcept {
    bool selected = common::start_tag_path_enter(path_, name, separator, attributes);
    open_.push(Open{building || selected, selected});
    return selected;
  }
  void pop() noexcept {
    common::start_tag_path_leave(path_);
    open_.pop();
  }
  bool top_built() noexcept { return open_.top().built; }
  bool top_selected() noexcept { return open_.top().selected; }

  // Selected tops whose events were reported, waiting to be taken.
  common::Stack<DendrelNode *> done_;

 private:
  struct Open {
    bool built;
    bool selected;
  };
  common::StartTagPath *path_;
  common::Stack<Open> open_;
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
  dendrel::common::StartTagPath *compiled = dendrel::common::start_tag_path_new(path, error);
  if (!compiled) return FALSE;
  dendrel::read::delete_filter(reader->filter);
  reader->filter = new dendrel::read::ReaderFilter(compiled);
  if (reader->parser) dendrel::read::install_reader_handlers(reader);
  return TRUE;
}
