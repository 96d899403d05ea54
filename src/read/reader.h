// The pull reader's state: the builder of the tree read whole, driven by an
// expat parser that is suspended at every start tag. Never
// installed.
#ifndef DENDREL_READ_READER_H
#define DENDREL_READ_READER_H

#include <expat.h>

#include "common/stack.h"
#include "dendrel.h"
#include "read/builder.h"
#include "read/driver.h"
#include "read/reader_input.h"

namespace dendrel::read {

class ReaderFilter;
struct ReaderThread;

// The builder's user data seen from the reader's own handlers.
struct ReaderBuilder : Builder {
  DendrelReader *reader = nullptr;
};

// Reports an event of the element node: returned at once, expat being
// suspended, or queued (see DendrelReader::queue).
void report_event(DendrelReader *reader, DendrelReaderEvent event, DendrelNode *node) noexcept;

// The element handlers of the reader's state: those of its filter, or the
// plain ones, with the builder's other handlers (install_reader_handlers),
// or those of a skip, which build nothing (install_skip_handlers).
// Installed in expat, or in the replay of a two-thread read.
void install_reader_handlers(DendrelReader *reader) noexcept;
void install_skip_handlers(DendrelReader *reader) noexcept;

// How the document was refused, as the full reader of the same input says
// it (saw_element: expat reported a start tag), and what a failed read
// says; both with the file's path in front.
void refusal_error(DendrelReader *reader, bool saw_element, GError **error) noexcept;
void reading_error(DendrelReader *reader, GError **error) noexcept;

// The two-thread read (reader_thread.cpp): expat in a helper thread of the
// reader's own, started by the first dendrel_reader_next() on input of
// reader->threads.threshold bytes or more (or of unknown size), reporting
// through the pipeline's ring while the caller's thread builds. False when
// one thread reads (not wanted, or no thread could be made).
bool start_reader_thread(DendrelReader *reader) noexcept;
DendrelReaderEvent next_threaded_event(DendrelReader *reader, GError **error) noexcept;
// Ends the helper, wherever it is, and releases what it held.
void stop_reader_thread(DendrelReader *reader) noexcept;
void use_threaded_handlers(DendrelReader *reader, XML_StartElementHandler start,
                           XML_EndElementHandler end, bool skipping) noexcept;

// Whether the XML_Parse call of piece is to be taken as one of several
// (begin_input_call): with positions once any piece is not the last, as
// the full readers count; else when the piece or the one before may end
// inside a run of text.
bool split_call(DendrelReader *reader, const Piece &piece) noexcept;

// Ends the reading with event (DONE or ERROR), for good.
DendrelReaderEvent finish_reading(DendrelReader *reader, DendrelReaderEvent event) noexcept;
bool pop_reader_event(DendrelReader *reader) noexcept;

}  // namespace dendrel::read

struct DendrelReader {
  DendrelReader(int fd, bool owned, bool regular) noexcept : input(fd, owned, regular) {}
  DendrelReader(const char *data, std::size_t length) noexcept : input(data, length) {}
  ~DendrelReader();
  DendrelReader(const DendrelReader &) = delete;
  DendrelReader &operator=(const DendrelReader &) = delete;

  dendrel::read::ReaderBuilder builder;
  dendrel::read::ReaderInput input;
  XML_Parser parser = nullptr;
  char *path = nullptr;  // the file's, for its errors; null for other input
  bool namespaces = true;  // expat splits names at kNamespaceSeparator

  DendrelReaderEvent event = DENDREL_READER_DONE;  // of the current event
  DendrelNode *current = nullptr;
  // Events reported but not yet returned, oldest at queue_head. Most are
  // returned as soon as they come, expat being suspended in their handler;
  // but expat reports the end of an empty element right after its start
  // whatever the start's handler did, and it is never suspended inside an
  // internal entity's replacement text, where expat 2.5 loses track of
  // the entity's elements on resuming (an element the entity leaves open
  // is then not refused). Those events wait here, built.
  struct Queued {
    DendrelReaderEvent event;
    DendrelNode *node;
  };
  dendrel::common::Stack<Queued> queue;
  std::size_t queue_head = 0;
  bool stopping = false;  // XML_StopParser was called since the last resume
  // expat refused the document: the error, returned once the events
  // before it are.
  bool refused = false;
  GError *refusal = nullptr;

  bool started = false;    // next() was called
  bool suspended = false;  // expat holds input it has not parsed yet
  bool split = false;      // some piece was not the final one
  bool dirty_end = false;  // the last piece may have ended inside a run of text
  bool final_fed = false;
  bool finished = false;   // DONE or ERROR returned
  DendrelReaderEvent final_event = DENDREL_READER_DONE;
  bool saw_element = false;
  guint64 fed = 0;  // bytes handed to expat
  unsigned long skip_depth = 0;  // open elements of a skipped one, itself included

  dendrel::read::ReaderFilter *filter = nullptr;

  // When a second thread reads (tests lower the threshold and the blocks).
  dendrel::read::ThreadUse threads;
  dendrel::read::ReaderThread *thread = nullptr;  // while one does
};

#endif
