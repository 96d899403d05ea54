// The parsing side of a two-thread parse, as the driver sees it: the encoder
// that expat reports to in the helper thread. Never installed.
#ifndef DENDREL_READ_PIPELINE_H
#define DENDREL_READ_PIPELINE_H

#include <expat.h>

#include <cstddef>

#include "read/report_kinds.h"

namespace dendrel::read {
struct Builder;
}

namespace dendrel::read::pipeline {

class Encoder;

// Makes encoder the user data of parser and installs, for every handler
// that install_handlers() installs, one that writes the report down.
void install_encoder(XML_Parser parser, Encoder *encoder) noexcept;

// Notes that an XML_Parse call begins, as the builder must learn.
void begin_call(Encoder *encoder, bool split_input) noexcept;

// A pull reader's two threads (reader_thread.cpp). The reader's thread makes
// the stream for its builder, whose handlers are chosen, and installs its
// encoder in expat (install_encoder); the helper then parses, ending with
// stream_finish(). The reader's thread replays the reports into the
// handlers given with stream_use() (the builder's until then), a
// part at a time: stream_replay() stops once a handler has set *stop, and
// returns false when the last report has been replayed. block_size: as
// ThreadUse's (0: the largest).
class Stream;
Stream *stream_new(Builder *builder, std::size_t block_size) noexcept;
void stream_free(Stream *stream) noexcept;
Encoder *stream_encoder(Stream *stream) noexcept;
// Whether expat reported a start tag; in the helper.
bool stream_saw_element(Stream *stream) noexcept;
void stream_finish(Stream *stream) noexcept;
// From the reader's thread, which replays nothing more: the helper's waits
// return at once, and expat is stopped at the next block it would wait for.
void stream_cancel(Stream *stream) noexcept;
bool stream_cancelled(const Stream *stream) noexcept;
void stream_use(Stream *stream, const Handlers *handlers) noexcept;
// From the helper, between two XML_Parse calls: hands the reports written
// so far over to the reader's thread, which would otherwise wait for a
// block to fill.
void stream_flush(Stream *stream) noexcept;
bool stream_replay(Stream *stream, const bool *stop) noexcept;

}  // namespace dendrel::read::pipeline

#endif
