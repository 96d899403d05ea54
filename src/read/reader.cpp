// The pull reader: the document builder of the full readers, with expat
// suspended (XML_StopParser, resumable) at each start and end tag so that
// the caller sees every element as it is built and may take or skip it.
// Suspending costs a return from XML_Parse and a resume per start tag;
// queueing the events of a whole piece instead would build elements the
// caller wants skipped.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <new>

#include "common/file_error.h"
#include "read/file_input.h"
#include "read/reader.h"
#include "read/reader_filter.h"
#include "read/encoding_check.h"
#include "read/errors.h"
#include "read/flags.h"

namespace dendrel::read {
namespace {

DendrelReader *reader_of(void *user_data) noexcept {
  return static_cast<ReaderBuilder *>(static_cast<Builder *>(user_data))->reader;
}

// Inside an internal entity's replacement text expat places every report
// at the entity's reference: the input there opens with '&' (in one byte,
// or in a UTF-16 unit) where a tag opens with '<'.
bool in_entity_text(XML_Parser parser) noexcept {
  int offset = 0;
  int size = 0;
  const char *input = XML_GetInputContext(parser, &offset, &size);
  if (!input || offset < 0 || offset >= size) return false;
  const char *at = input + offset;
  if (at[0] == '&') return true;
  return at[0] == '\0' && offset + 1 < size && at[1] == '&';
}

}  // namespace

void report_event(DendrelReader *reader, DendrelReaderEvent event, DendrelNode *node) noexcept {
  reader->queue.push({event, node});
  if (reader->thread) {  // the replay stops, expat being on without it
    reader->stopping = true;
    return;
  }
  // An end tag needs no stop: until the next start tag expat builds no
  // element, so its events wait there, the caller's takes unchanged.
  if (event == DENDREL_READER_END) return;
  if (reader->stopping || in_entity_text(reader->parser)) return;
  reader->stopping = true;
  XML_StopParser(reader->parser, XML_TRUE);
}

namespace {

void XMLCALL on_reader_start(void *user_data, const XML_Char *name,
                             const XML_Char **attributes) noexcept {
  DendrelReader *reader = reader_of(user_data);
  Builder &builder = reader->builder;
  DendrelNode *before = builder.open.empty() ? nullptr : builder.open.top().node;
  builder.handlers.start_element(&builder, name, attributes);
  if (builder.open.empty() || builder.open.top().node == before) return;
  reader->saw_element = true;
  report_event(reader, DENDREL_READER_START, builder.open.top().node);
}

void XMLCALL on_reader_end(void *user_data, const XML_Char *name) noexcept {
  DendrelReader *reader = reader_of(user_data);
  Builder &builder = reader->builder;
  if (builder.open.empty()) return;
  DendrelNode *node = builder.open.top().node;
  builder.handlers.end_element(&builder, name);
  report_event(reader, DENDREL_READER_END, node);
}

// While an element is skipped only its tags are counted: no text, no
// namespace declarations, nothing built.
void XMLCALL on_skipped_start(void *user_data, const XML_Char *, const XML_Char **) noexcept {
  ++reader_of(user_data)->skip_depth;
}

void XMLCALL on_skipped_end(void *user_data, const XML_Char *) noexcept {
  DendrelReader *reader = reader_of(user_data);
  if (--reader->skip_depth) return;
  skipped_element_ended(&reader->builder);
  filter_skip_ended(reader);
  install_reader_handlers(reader);
}

}  // namespace

void install_skip_handlers(DendrelReader *reader) noexcept {
  if (reader->thread) {
    use_threaded_handlers(reader, on_skipped_start, on_skipped_end, true);
    return;
  }
  XML_Parser parser = reader->parser;
  XML_SetElementHandler(parser, on_skipped_start, on_skipped_end);
  XML_SetCharacterDataHandler(parser, nullptr);
  XML_SetNamespaceDeclHandler(parser, nullptr, nullptr);
  XML_SetCdataSectionHandler(parser, nullptr, nullptr);
}

void install_reader_handlers(DendrelReader *reader) noexcept {
  if (reader->filter) {
    install_filter_handlers(reader);
  } else if (reader->thread) {
    use_threaded_handlers(reader, on_reader_start, on_reader_end, false);
  } else {
    install_handlers(reader->parser, &reader->builder);
    XML_SetElementHandler(reader->parser, on_reader_start, on_reader_end);
  }
}

namespace {

DendrelReader *new_reader(DendrelReader *reader, DendrelParseFlags flags) noexcept {
  reader->builder.reader = reader;
  reader->threads = thread_use_of(flags);
  choose_handlers(&reader->builder, options_of(flags, nullptr));
  reader->namespaces = mode_of(flags) == Mode::namespaces;
  reader->parser = reader->namespaces
                       ? XML_ParserCreateNS(nullptr, kNamespaceSeparator)
                       : XML_ParserCreate(nullptr);
  if (reader->parser) {
    install_reader_handlers(reader);
    XML_SetReturnNSTriplet(reader->parser, 0);
  }
  return reader;
}

template <typename... Arguments>
DendrelReader *make_reader(Arguments... arguments) noexcept {
  void *memory = g_malloc(sizeof(DendrelReader));
  return new (memory) DendrelReader(arguments...);
}

void set_invalid(GError **error, const char *message) noexcept {
  g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT, message);
}

void prefix_path(GError **error, const char *path) noexcept {
  if (!path || !error || !*error || (*error)->domain != DENDREL_ERROR) return;
  char *name = g_filename_display_name(path);
  g_prefix_error(error, "%s:", name);
  g_free(name);
}

// How the document was refused, as the full reader of the same input says
// it: the bytes expat stopped on judged for the encoding, and a converter's
// fault further on taking precedence, since that reader converts first.
void set_refusal(DendrelReader *reader, bool saw_element, GError **error) noexcept {
  if (!error) return;
  ParseStatus status;
  parser_status(reader->parser, &status, saw_element);
  if (reader->input.converter_fault_in_rest(error)) return;
  bool bad_bytes = false;
  if (status.error == XML_ERROR_INVALID_TOKEN && status.byte_index >= 0) {
    char bytes[sizeof status.stop_bytes];
    std::size_t available = status.stop_length;
    std::memcpy(bytes, status.stop_bytes, available);
    if (available < sizeof bytes &&
        static_cast<guint64>(status.byte_index) + available == reader->fed)
      available += reader->input.bytes_after(bytes + available, sizeof bytes - available);
    const DocumentHead &head = reader->input.head();
    bad_bytes = is_invalid_for_encoding(head.data(), head.length(), bytes, available);
  }
  set_parse_error(error, status, saw_element, bad_bytes);
}

}  // namespace

void refusal_error(DendrelReader *reader, bool saw_element, GError **error) noexcept {
  set_refusal(reader, saw_element, error);
  prefix_path(error, reader->path);
}

void reading_error(DendrelReader *reader, GError **error) noexcept {
  if (error && !*error) {
    int code = reader->input.read_error();
    if (reader->path)
      common::set_file_error(error, code, reader->path, "cannot read");
    else
      g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(code), "cannot read: %s",
                  g_strerror(code));
  }
  prefix_path(error, reader->path);
}

bool split_call(DendrelReader *reader, const Piece &piece) noexcept {
  if (!piece.final) reader->split = true;
  bool split = reader->builder.positions ? reader->split
                                         : reader->dirty_end || (!piece.final && !piece.clean_end);
  reader->dirty_end = !piece.final && !piece.clean_end;
  return split;
}

DendrelReaderEvent finish_reading(DendrelReader *reader, DendrelReaderEvent event) noexcept {
  reader->finished = true;
  reader->final_event = event;
  reader->current = nullptr;
  return event;
}

namespace {

DendrelReaderEvent fail_reading(DendrelReader *reader, GError **error) noexcept {
  reading_error(reader, error);
  return finish_reading(reader, DENDREL_READER_ERROR);
}

DendrelReaderEvent report_refusal(DendrelReader *reader, GError **error) noexcept {
  g_propagate_error(error, reader->refusal);
  reader->refusal = nullptr;
  return finish_reading(reader, DENDREL_READER_ERROR);
}

}  // namespace

bool pop_reader_event(DendrelReader *reader) noexcept {
  if (reader->queue_head == reader->queue.size()) return false;
  DendrelReader::Queued queued = reader->queue[reader->queue_head++];
  if (reader->queue_head == reader->queue.size()) {
    reader->queue.clear();
    reader->queue_head = 0;
  }
  reader->event = queued.event;
  reader->current = queued.node;
  return true;
}

namespace {

DendrelReaderEvent next_event(DendrelReader *reader, GError **error) noexcept {
  if (reader->finished) return reader->final_event;
  reader->started = true;
  reader->current = nullptr;
  if (reader->queue_head == reader->queue.size()) release_reported(reader);
  if (pop_reader_event(reader)) return reader->event;
  if (reader->refused) return report_refusal(reader, error);
  if (!reader->parser) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_LIMIT,
                        XML_ErrorString(XML_ERROR_NO_MEMORY));
    return finish_reading(reader, DENDREL_READER_ERROR);
  }
  if (reader->thread || start_reader_thread(reader)) return next_threaded_event(reader, error);
  for (;;) {
    XML_Status status;
    reader->stopping = false;
    if (reader->suspended) {
      status = XML_ResumeParser(reader->parser);
    } else if (reader->final_fed) {
      return finish_reading(reader, DENDREL_READER_DONE);
    } else {
      Piece piece;
      if (!reader->input.next_piece(&piece, error)) return fail_reading(reader, error);
      begin_input_call(&reader->builder, split_call(reader, piece));
      reader->final_fed = piece.final;
      reader->fed += piece.length;
      status = XML_Parse(reader->parser, piece.data, static_cast<int>(piece.length),
                         piece.final);
    }
    reader->suspended = status == XML_STATUS_SUSPENDED;
    if (status == XML_STATUS_ERROR) {
      // The events before the fault come first.
      GError *refusal = nullptr;
      refusal_error(reader, reader->saw_element, &refusal);
      reader->refusal = refusal;
      reader->refused = true;
      if (pop_reader_event(reader)) return reader->event;
      return report_refusal(reader, error);
    }
    if (pop_reader_event(reader)) return reader->event;
  }
}

}  // namespace
}  // namespace dendrel::read

using namespace dendrel::read;

DendrelReader::~DendrelReader() {
  if (thread) stop_reader_thread(this);
  if (parser) XML_ParserFree(parser);
  if (refusal) g_error_free(refusal);
  dendrel_free_tree(take_tree(&builder));
  delete_filter(filter);
  g_free(path);
}

extern "C" DendrelReader *dendrel_reader_new_file(const char *path, DendrelParseFlags flags,
                                                  GError **error) noexcept {
  if (!path) {
    set_invalid(error, "null path");
    return nullptr;
  }
  InputFile file = open_input_file(path);
  if (file.fd < 0) {
    // The messages of dendrel_load_file_full().
    GError *ignored = nullptr;
    DendrelNode *none = dendrel_load_file_full(path, flags, error ? error : &ignored);
    dendrel_free_tree(none);
    if (ignored) g_error_free(ignored);
    return nullptr;
  }
  DendrelReader *reader = make_reader(file.fd, true, true);
  reader->path = g_strdup(path);
  return new_reader(reader, flags);
}

extern "C" DendrelReader *dendrel_reader_new_fd(int fd, DendrelParseFlags flags,
                                                GError **error) noexcept {
  if (fd < 0) {
    set_invalid(error, "negative file descriptor");
    return nullptr;
  }
  struct stat info;
  bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  return new_reader(make_reader(fd, false, regular), flags);
}

extern "C" DendrelReader *dendrel_reader_new_data(const char *data, gssize length,
                                                  DendrelParseFlags flags,
                                                  GError **error) noexcept {
  if (length < -1 || (!data && length != 0)) {
    set_invalid(error, data ? "length below -1" : "null data with a nonzero length");
    return nullptr;
  }
  if (!data) data = "";
  std::size_t size = length < 0 ? std::strlen(data) : static_cast<std::size_t>(length);
  return new_reader(make_reader(data, size), flags);
}

extern "C" DendrelReaderEvent dendrel_reader_next(DendrelReader *reader, GError **error) noexcept {
  if (!reader) {
    set_invalid(error, "null reader");
    return DENDREL_READER_ERROR;
  }
  return next_event(reader, error);
}

extern "C" DendrelNode *dendrel_reader_node(DendrelReader *reader) noexcept {
  return reader ? reader->current : nullptr;
}

extern "C" DendrelNode *dendrel_reader_take(DendrelReader *reader) noexcept {
  if (!reader) return nullptr;
  Builder &builder = reader->builder;
  if (reader->finished) {
    if (reader->final_event != DENDREL_READER_DONE || reader->filter) return nullptr;
    DendrelNode *root = builder.root;
    builder.root = nullptr;
    return root;
  }
  DendrelNode *node = reader->current;
  if (!node || reader->event != DENDREL_READER_END) return nullptr;
  reader->current = nullptr;
  if (node == builder.root) {
    builder.root = nullptr;
    root_taken(reader);
  } else {
    take_from_filter(reader, node);
  }
  return node;
}

extern "C" void dendrel_reader_skip(DendrelReader *reader) noexcept {
  if (!reader || !reader->current || reader->event != DENDREL_READER_START) return;
  DendrelNode *node = reader->current;
  reader->current = nullptr;
  // The events of its content that wait go with it, up to its end if that
  // came too: it is then built whole and only released.
  bool ended = false;
  while (!ended && reader->queue_head < reader->queue.size()) {
    const DendrelReader::Queued &queued = reader->queue[reader->queue_head++];
    ended = queued.event == DENDREL_READER_END && queued.node == node;
  }
  if (reader->queue_head == reader->queue.size()) {
    reader->queue.clear();
    reader->queue_head = 0;
  }
  Builder &builder = reader->builder;
  if (ended) {
    if (node == builder.root) builder.root = nullptr;
    drop_from_filter(reader, node);
    return;
  }
  // Still open, with those of its elements that are open above it.
  reader->skip_depth = 1;
  while (builder.open.top().node != node) {
    builder.open.close_top();
    ++reader->skip_depth;
  }
  drop_started_element(&builder);
  drop_from_filter(reader, nullptr);
  install_skip_handlers(reader);
}

extern "C" guint64 dendrel_reader_get_bytes_read(const DendrelReader *reader) noexcept {
  return reader ? reader->input.consumed() : 0;
}

extern "C" void dendrel_reader_free(DendrelReader *reader) noexcept {
  if (!reader) return;
  reader->~DendrelReader();
  g_free(reader);
}
