// The pull reader's state: the builder of the tree read whole, driven by an
// expat parser that is suspended at every start and end tag. Never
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

// The builder's user data seen from the reader's own handlers.
struct ReaderBuilder : Builder {
  DendrelReader *reader = nullptr;
};

// Reports an event of the element node: returned at once, expat being
// suspended, or queued (see DendrelReader::queue).
void report_event(DendrelReader *reader, DendrelReaderEvent event, DendrelNode *node) noexcept;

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
  bool final_fed = false;
  bool finished = false;   // DONE or ERROR returned
  DendrelReaderEvent final_event = DENDREL_READER_DONE;
  bool saw_element = false;
  guint64 fed = 0;  // bytes handed to expat
  unsigned long skip_depth = 0;  // open elements of a skipped one, itself included

  dendrel::read::ReaderFilter *filter = nullptr;
};

#endif
