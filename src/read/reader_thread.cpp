// The pull reader in two threads: a helper of the reader's own reads the
// input and runs expat over it piece by piece, unsuspended, writing the
// reports down in the pipeline's ring; the caller's thread replays them
// into the reader's handlers, which build (or skip, or filter) exactly as
// they do beside expat, and stops the replay at each event. The helper runs
// at most the ring's few blocks ahead, so memory stays bounded; what the
// caller skips is still parsed and written down by the helper, which is
// what expat does for it in one thread too, save the copy.
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "read/pipeline.h"
#include "read/reader.h"

namespace dendrel::read {

struct ReaderThread {
  pipeline::Stream *stream = nullptr;
  pthread_t helper{};
  bool joined = false;
  bool ended = false;  // the last report has been replayed
  int cancel_fd = -1;  // for a helper that may wait on a pipe
  // The handlers the replay gives the reports to (stream_use).
  Handlers handlers;
  // How the helper's read ended: DONE, or ERROR with the error to report
  // once every event before it has been returned. Written by the helper
  // before it hands over its last block.
  DendrelReaderEvent outcome = DENDREL_READER_DONE;
  GError *error = nullptr;
};

namespace {

// The helper: the one-thread reader's loop of pieces, without suspending.
void *read_in_helper(void *argument) {
  auto *reader = static_cast<DendrelReader *>(argument);
  ReaderThread &thread = *reader->thread;
  pipeline::Encoder *encoder = pipeline::stream_encoder(thread.stream);
  for (;;) {
    Piece piece;
    GError *error = nullptr;
    if (!reader->input.next_piece(&piece, &error)) {
      if (pipeline::stream_cancelled(thread.stream)) {
        if (error) g_error_free(error);
        break;
      }
      reading_error(reader, &error);
      thread.outcome = DENDREL_READER_ERROR;
      thread.error = error;
      break;
    }
    pipeline::begin_call(encoder, split_call(reader, piece));
    reader->fed += piece.length;
    XML_Status status = XML_Parse(reader->parser, piece.data, static_cast<int>(piece.length),
                                  piece.final);
    if (pipeline::stream_cancelled(thread.stream)) break;
    if (status == XML_STATUS_ERROR) {
      refusal_error(reader, pipeline::stream_saw_element(thread.stream), &thread.error);
      thread.outcome = DENDREL_READER_ERROR;
      break;
    }
    if (piece.final) break;
  }
  pipeline::stream_finish(thread.stream);
  return nullptr;
}

void join(ReaderThread &thread) noexcept {
  if (thread.joined) return;
  pthread_join(thread.helper, nullptr);
  thread.joined = true;
}

void release(DendrelReader *reader) noexcept {
  ReaderThread *thread = reader->thread;
  reader->input.set_before_wait(nullptr, nullptr);
  pipeline::stream_free(thread->stream);
  if (thread->cancel_fd >= 0) close(thread->cancel_fd);
  if (thread->error) g_error_free(thread->error);
  delete thread;
  reader->thread = nullptr;
}

}  // namespace

// The helper starts with every signal blocked, so that signals go to the
// caller's threads as before, and with the default stack size, which expat
// needs in deeply nested entities.
bool start_reader_thread(DendrelReader *reader) noexcept {
  ThreadUse &threads = reader->threads;
  // A filtered read builds little beside expat, which in one thread is
  // spared the reports of all it passes over; in two, the helper would
  // write down every one. Tests, asking for two threads always (a
  // threshold of 0), have them for a filter too.
  bool wanted = threads.threshold != ThreadUse::kNever && !reader->fed &&
                (!reader->filter || threads.threshold == 0) &&
                reader->input.size_hint() >= threads.threshold;
  threads.threshold = ThreadUse::kNever;  // decided once, at the first event
  if (!wanted) return false;
  auto *thread = new ReaderThread;
  reader->thread = thread;
  reader->builder.parser = nullptr;  // places come with the reports
  thread->stream = pipeline::stream_new(&reader->builder, threads.block_size);
  if (reader->input.may_wait()) {
    thread->cancel_fd = eventfd(0, EFD_CLOEXEC);
    reader->input.set_cancel(thread->cancel_fd);
    reader->input.set_before_wait(
        [](void *stream) { pipeline::stream_flush(static_cast<pipeline::Stream *>(stream)); },
        thread->stream);
  }
  install_reader_handlers(reader);
  pipeline::install_encoder(reader->parser, pipeline::stream_encoder(thread->stream));
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  int failed = (threads.start_thread ? threads.start_thread : pthread_create)(
      &thread->helper, nullptr, read_in_helper, reader);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!failed) return true;
  // One thread reads after all, from the start.
  thread->joined = true;
  reader->input.set_cancel(-1);
  reader->input.set_before_wait(nullptr, nullptr);
  release(reader);
  install_reader_handlers(reader);
  return false;
}

void use_threaded_handlers(DendrelReader *reader, XML_StartElementHandler start,
                           XML_EndElementHandler end, bool skipping) noexcept {
  ReaderThread &thread = *reader->thread;
  Handlers &handlers = thread.handlers;
  handlers = reader->builder.handlers;
  handlers.start_element = start;
  handlers.end_element = end;
  if (skipping) {
    handlers.character_data = nullptr;
    handlers.namespace_start = nullptr;
    handlers.namespace_end = nullptr;
    handlers.cdata_start = nullptr;
    handlers.cdata_end = nullptr;
  }
  pipeline::stream_use(thread.stream, &handlers);
}

DendrelReaderEvent next_threaded_event(DendrelReader *reader, GError **error) noexcept {
  ReaderThread &thread = *reader->thread;
  if (!thread.ended) {
    reader->stopping = false;
    thread.ended = !pipeline::stream_replay(thread.stream, &reader->stopping);
    if (thread.ended) join(thread);
    if (pop_reader_event(reader)) return reader->event;
  }
  if (thread.outcome == DENDREL_READER_ERROR) {
    g_propagate_error(error, thread.error);
    thread.error = nullptr;
  }
  return finish_reading(reader, thread.outcome);
}

void stop_reader_thread(DendrelReader *reader) noexcept {
  ReaderThread &thread = *reader->thread;
  if (!thread.joined) {
    pipeline::stream_cancel(thread.stream);
    if (thread.cancel_fd >= 0) {
      guint64 one = 1;
      ssize_t written = write(thread.cancel_fd, &one, sizeof one);
      (void)written;
    }
    join(thread);
  }
  release(reader);
}

}  // namespace dendrel::read
