// The pull reader's filter: a path decided at each start tag, so that only
// the elements it selects are built. Never installed.
#ifndef DENDREL_READ_READER_FILTER_H
#define DENDREL_READ_READER_FILTER_H

#include "dendrel.h"

namespace dendrel::read {

class ReaderFilter;

// Installs the element handlers of a filtered read (reader->filter set).
void install_filter_handlers(DendrelReader *reader) noexcept;

// Releases a filter; null is ignored.
void delete_filter(ReaderFilter *filter) noexcept;

// Detaches node, not the builder's root, which the caller takes at its END.
void take_from_filter(DendrelReader *reader, DendrelNode *node) noexcept;

// Notes a skip of the element just started: already ended (an empty one,
// ended is that node, released here) or still open (ended null).
void drop_from_filter(DendrelReader *reader, DendrelNode *ended) noexcept;

// The end tag of a skipped element has come.
void filter_skip_ended(DendrelReader *reader) noexcept;

// The caller took the builder's root.
void root_taken(DendrelReader *reader) noexcept;

// dendrel_reader_get_scope().
char **reader_scope(DendrelReader *reader) noexcept;

// Releases the selected elements whose END was returned and that the
// caller did not take: called when no event waits any more.
void release_reported(DendrelReader *reader) noexcept;

}  // namespace dendrel::read

#endif
