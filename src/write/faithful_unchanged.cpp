// The walk that tells the faithful writer which subtrees it may copy whole.
#include "write/faithful_unchanged.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <vector>

#include "tree/cursor.h"
#include "tree/faithful_edits.h"
#include "tree/faithful_scan.h"

namespace dendrel::write {
namespace {

using tree::FaithfulDoc;
using tree::FaithfulPart;

// Whether [from, to) of the source, between an element's tags and its
// children, holds no element: only character data, references, comments,
// processing instructions and CDATA sections. A start tag there is a child
// that is gone. No '<' stands inside a tag of a source that expat accepted.
bool holds_no_element(const char *s, gsize from, gsize to) noexcept {
  return tree::scan::run_end(s, from, to) >= to;
}

// What the walk keeps of each element on its path.
struct Level {
  const FaithfulPart *part;  // where it stands as read; null for none
  bool unchanged;            // so far
  gsize scan;                // its source is accounted for up to here
};

// The part of a node that the walk can place: one read from doc's source
// itself, at a depth that is known.
const FaithfulPart *walk_part(const FaithfulDoc *doc, const DendrelNode *node) noexcept {
  const FaithfulPart *part = tree::source_part(node, doc);
  if (part && ((part->end & tree::kFromEntity) ||
               tree::part_depth(doc, *part) == tree::kDepthUnknown))
    return nullptr;
  return part;
}

// Whether a child (its walk_part(), or null) stands in its place as read
// below parent, after the one before it (with nothing gone between them,
// when that is to be looked at); the parent's content is accounted for up
// to it then, else the parent is changed.
bool place(const FaithfulDoc *doc, const FaithfulPart *part, Level *parent, bool gaps) noexcept {
  const FaithfulPart *above = parent->part;
  gsize start = part ? tree::part_offset(part->start) : 0;
  bool in_place = part && above && !(above->end & tree::kEmptyTag) &&
                  tree::part_depth(doc, *part) == tree::part_depth(doc, *above) + 1 &&
                  start >= parent->scan && start < tree::part_offset(above->end) &&
                  (!gaps || holds_no_element(doc->source, parent->scan, start));
  if (in_place)
    parent->scan = gaps ? tree::element_end_of(*part) : start + 1;
  else
    parent->unchanged = false;
  return in_place;
}

// From this many elements of the source up, the subtrees of the root are
// looked at in two threads: a thread's start costs about as much as the
// walk of a few thousand elements.
#ifndef DENDREL_UNCHANGED_TWO_THREADS
#define DENDREL_UNCHANGED_TWO_THREADS (gsize{1} << 15)
#endif

// The walk below top, marking in *changed what changed (made when the first
// is found); returns how many elements stand in their places as read, top
// counted when it stands in doc at all. With gaps, the source between
// children is read for elements that are gone.
gsize walk_below(const FaithfulDoc *doc, const DendrelNode *top, bool gaps,
                 GHashTable **changed) noexcept {
  const char *s = doc->source;
  std::vector<Level> path;
  gsize placed = 0;
  for (tree::BasicCursor<const DendrelNode> walk(top); !walk.done(); walk.next()) {
    const DendrelNode *node = walk.node();
    auto level = static_cast<gsize>(walk.level());
    if (walk.leaving()) {
      const Level &at = path[level];
      bool unchanged = at.unchanged;
      // After the last child, up to the end tag.
      if (unchanged && gaps && !(at.part->end & tree::kEmptyTag) &&
          !holds_no_element(s, at.scan, tree::part_offset(at.part->end)))
        unchanged = false;
      if (!unchanged) {
        if (node) {
          if (!*changed) *changed = g_hash_table_new(g_direct_hash, g_direct_equal);
          g_hash_table_add(*changed, const_cast<DendrelNode *>(node));
        }
        if (level) path[level - 1].unchanged = false;
      }
      path.pop_back();
      continue;
    }
    const FaithfulPart *part = node ? walk_part(doc, node) : nullptr;
    // Comments, instructions or runs set (tree/faithful_edits.h) change the
    // element's content, or its parent's where its tail was set.
    bool unchanged = part && !(part->end & (tree::kEntityChildren | tree::kEdited)) &&
                     tree::same_fingerprint(tree::full_fingerprint(node),
                                            tree::part_fingerprint(doc, *part));
    gsize start = part ? tree::part_offset(part->start) : 0;
    bool in_place = part != nullptr;
    if (level) in_place = place(doc, part, &path[level - 1], gaps);
    placed += in_place;
    path.push_back(Level{part, unchanged, start + 1});
  }
  return placed;
}

// One thread's share of the root's children: [from, to).
struct Share {
  const FaithfulDoc *doc;
  const GList *from, *to;
  bool gaps;
  GHashTable *changed = nullptr;
  gsize placed = 0;  // below each child, the child itself left out
};

void walk_share(Share *share) noexcept {
  for (const GList *link = share->from; link != share->to; link = link->next) {
    auto *child = static_cast<const DendrelNode *>(link->data);
    if (!child) continue;
    gsize below = walk_below(share->doc, child, share->gaps, &share->changed);
    share->placed += below - (walk_part(share->doc, child) ? 1 : 0);
  }
}

void *walk_share_in_helper(void *share) noexcept {
  walk_share(static_cast<Share *>(share));
  return nullptr;
}

}  // namespace

// Elements in their places as read are counted. When all of the document's
// elements are so, none is gone and the source between the children need
// not be read; otherwise the walk is made again, looking there.
UnchangedSubtrees::UnchangedSubtrees(const FaithfulDoc *doc, const DendrelNode *top) noexcept {
  const FaithfulPart *top_part = tree::source_part(top, doc);
  bool whole = top_part && !(top_part->end & tree::kFromEntity) &&
               tree::part_depth(doc, *top_part) == 0;
  if (whole && walk(doc, top, false) == doc->elements) return;
  if (changed_) g_hash_table_remove_all(changed_);
  walk(doc, top, true);
}

gsize UnchangedSubtrees::walk(const FaithfulDoc *doc, const DendrelNode *top, bool gaps) noexcept {
  const FaithfulPart *top_part = walk_part(doc, top);
  if (!top_part || doc->elements < DENDREL_UNCHANGED_TWO_THREADS || !top->children ||
      !top->children->next)
    return walk_below(doc, top, gaps, &changed_);
  // The children of top in two shares, split where the source is halved,
  // the second share walked by a helper thread.
  gsize middle = (tree::part_offset(top_part->start) + tree::part_offset(top_part->end)) / 2;
  const GList *split = top->children->next;
  while (split->next) {
    auto *child = static_cast<const DendrelNode *>(split->data);
    const FaithfulPart *part = child ? walk_part(doc, child) : nullptr;
    if (part && tree::part_offset(part->start) >= middle) break;
    split = split->next;
  }
  Share first{doc, top->children, split, gaps};
  Share second{doc, split, nullptr, gaps};
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t helper;
  bool two = pthread_create(&helper, nullptr, walk_share_in_helper, &second) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  walk_share(&first);
  if (two)
    pthread_join(helper, nullptr);
  else
    walk_share(&second);
  changed_ = first.changed;
  if (GHashTable *more = second.changed) {
    if (!changed_) {
      changed_ = more;
    } else {
      GHashTableIter iter;
      gpointer node;
      g_hash_table_iter_init(&iter, more);
      while (g_hash_table_iter_next(&iter, &node, nullptr)) g_hash_table_add(changed_, node);
      g_hash_table_destroy(more);
    }
  }
  // top and its children themselves, as walk_below() would take them.
  gsize placed = 1 + first.placed + second.placed;
  Level level{top_part,
              !(top_part->end & (tree::kEntityChildren | tree::kEdited)) &&
                  tree::same_fingerprint(tree::full_fingerprint(top),
                                         tree::part_fingerprint(doc, *top_part)),
              tree::part_offset(top_part->start) + 1};
  for (const GList *link = top->children; link; link = link->next) {
    auto *child = static_cast<const DendrelNode *>(link->data);
    const FaithfulPart *part = child ? walk_part(doc, child) : nullptr;
    placed += place(doc, part, &level, gaps);
    if (!child || (changed_ && g_hash_table_contains(changed_, child))) level.unchanged = false;
  }
  if (level.unchanged && gaps && !(top_part->end & tree::kEmptyTag) &&
      !holds_no_element(doc->source, level.scan, tree::part_offset(top_part->end)))
    level.unchanged = false;
  if (!level.unchanged) {
    if (!changed_) changed_ = g_hash_table_new(g_direct_hash, g_direct_equal);
    g_hash_table_add(changed_, const_cast<DendrelNode *>(top));
  }
  return placed;
}
UnchangedSubtrees::~UnchangedSubtrees() {
  if (changed_) g_hash_table_destroy(changed_);
}

}  // namespace dendrel::write
