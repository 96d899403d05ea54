// Which elements of a faithful tree still are their source, subtree and
// all, found in one walk before the faithful writer writes: such an element
// is written as one copy of its source bytes, and a tree that is its source
// throughout as the document itself. Never installed.
#ifndef DENDREL_WRITE_FAITHFUL_UNCHANGED_H
#define DENDREL_WRITE_FAITHFUL_UNCHANGED_H

#include "tree/faithful.h"

namespace dendrel::write {

// An element is unchanged when it stands in doc as read, its fields hold
// what was read (its fingerprint), its children are the ones read below
// it, in their order, none gone and none added, and each of them is
// unchanged too. Elements read inside an entity's expansion, and those
// with such children, and elements with comments, instructions or runs
// set, count as changed: the writer judges them itself.
class UnchangedSubtrees {
 public:
  // Walks top's subtree once: O(nodes), plus a scan of the source between
  // the children for elements that are gone. The subtrees below the root
  // of a large document are shared with two helper threads.
  UnchangedSubtrees(const tree::FaithfulDoc *doc, const DendrelNode *top) noexcept;
  ~UnchangedSubtrees();
  UnchangedSubtrees(const UnchangedSubtrees &) = delete;
  UnchangedSubtrees &operator=(const UnchangedSubtrees &) = delete;

  // For node of top's subtree.
  bool unchanged(const DendrelNode *node) const noexcept {
    return !changed_ || !g_hash_table_contains(changed_, node);
  }

 private:
  // Marks what changed below top; returns how many elements stand in their
  // places as read. With gaps, the source between children is read for
  // elements that are gone. In three threads where top has children and
  // the document is large.
  gsize walk(const tree::FaithfulDoc *doc, const DendrelNode *top, bool gaps) noexcept;

  GHashTable *changed_ = nullptr;  // the elements that are not; null for none
};

}  // namespace dendrel::write

#endif
