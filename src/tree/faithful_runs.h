// The runs of character data of a faithful element, set by the caller
// (faithful_runs.cpp), and what they make of its text. Never installed.
#ifndef DENDREL_TREE_FAITHFUL_RUNS_H
#define DENDREL_TREE_FAITHFUL_RUNS_H

#include "dendrel.h"
#include "tree/faithful.h"

namespace dendrel::tree {

// text as the checked writer writes an element's text, for the tree's text
// model, without the tags; null when it cannot, with error set.
char *escaped_run(const char *text, bool text_runs, GError **error) noexcept;

// Makes node's text what a read of its content, as the faithful writer
// writes it, gives, after an edit of its runs or items, and keeps it seen
// as unchanged, so that the writer writes the runs and not the text.
void refresh_text(DendrelNode *node) noexcept;

}  // namespace dendrel::tree

#endif
