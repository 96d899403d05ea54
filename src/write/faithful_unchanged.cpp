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

// What the walk knows of a node as read: its part, when it stands in doc's
// source itself at a known depth, with that depth and its fingerprint.
struct AsRead {
  const FaithfulPart *part = nullptr;
  guint64 depth = 0;
  guint64 fingerprint = 0;
};

inline AsRead as_read(const FaithfulDoc *doc, const DendrelNode *node) noexcept {
  AsRead read;
  const FaithfulPart *part = node ? tree::source_part(node, doc) : nullptr;
  if (!part || (part->end & tree::kFromEntity)) return read;
  guint64 stamp = tree::part_stamp(doc, *part);
  read.depth = stamp >> tree::kFingerprintBits;
  if (read.depth == tree::kDepthUnknown) return read;
  read.part = part;
  read.fingerprint = stamp & tree::kFingerprintMask;
  return read;
}

// What the walk keeps of each element on its path.
struct Level {
  const FaithfulPart *part;  // where it stands as read; null for none
  guint64 depth;             // its depth as read
  bool unchanged;            // so far
  gsize scan;                // its source is accounted for up to here
};

inline Level level_of(const DendrelNode *node, const AsRead &read) noexcept {
  const FaithfulPart *part = read.part;
  // Comments, instructions or runs set (tree/faithful_edits.h) change the
  // element's content, or its parent's where its tail was set.
  bool unchanged = part && !(part->end & (tree::kEntityChildren | tree::kEdited));
  if (unchanged) {
    guint64 now = tree::fingerprint(node);
    if (part->end & tree::kMixed) now ^= tree::count_fingerprint(g_list_length(node->children));
    unchanged = tree::same_fingerprint(now, read.fingerprint);
  }
  return Level{part, read.depth, unchanged, part ? tree::part_offset(part->start) + 1 : 1};
}

// Whether a child stands in its place as read below parent, after the one
// before it (with nothing gone between them, when that is to be looked at);
// the parent's content is accounted for up to it then, else the parent is
// changed.
inline bool place(const FaithfulDoc *doc, const AsRead &child, Level *parent, bool gaps) noexcept {
  const FaithfulPart *part = child.part, *above = parent->part;
  gsize start = part ? tree::part_offset(part->start) : 0;
  bool in_place = part && above && !(above->end & tree::kEmptyTag) &&
                  child.depth == parent->depth + 1 && start >= parent->scan &&
                  start < tree::part_offset(above->end) &&
                  (!gaps || holds_no_element(doc->source, parent->scan, start));
  if (in_place)
    parent->scan = gaps ? tree::element_end_of(*part) : start + 1;
  else
    parent->unchanged = false;
  return in_place;
}

// From this many elements of the source up, the subtrees of the root are
// looked at in DENDREL_UNCHANGED_SHARES threads: a thread's start costs
// about as much as the walk of a few thousand elements. The walk is most
// of an unedited write's time, and with three the write of a large
// document takes less than half of the checked writer's
// (bench/results/faithful.md).
#ifndef DENDREL_UNCHANGED_TWO_THREADS
#define DENDREL_UNCHANGED_TWO_THREADS (gsize{1} << 15)
#endif
#ifndef DENDREL_UNCHANGED_SHARES
#define DENDREL_UNCHANGED_SHARES 3
#endif

// The walk below top, marking in *changed what changed (made when the first
// is found); returns how many elements stand in their places as read, top
// counted when it stands in doc at all. With gaps, the source between
// children is read for elements that are gone.
gsize walk_below(const FaithfulDoc *doc, const DendrelNode *top, bool gaps, GHashTable **changed,
                 std::vector<Level> &path) noexcept {
  const char *s = doc->source;
  path.clear();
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
    AsRead read = as_read(doc, node);
    placed += level ? place(doc, read, &path[level - 1], gaps) : read.part != nullptr;
    path.push_back(level_of(node, read));
  }
  return placed;
}

// One thread's share of the root's children: [from, to).
struct Share {
  const FaithfulDoc *doc = nullptr;
  const GList *from = nullptr, *to = nullptr;
  bool gaps = false;
  GHashTable *changed = nullptr;
  gsize placed = 0;  // below each child, the child itself left out
};

void walk_share(Share *share) noexcept {
  std::vector<Level> path;
  for (const GList *link = share->from; link != share->to; link = link->next) {
    auto *child = static_cast<const DendrelNode *>(link->data);
    if (!child) continue;
    gsize below = walk_below(share->doc, child, share->gaps, &share->changed, path);
    share->placed += below - (as_read(share->doc, child).part ? 1 : 0);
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
  const FaithfulPart *top_part = as_read(doc, top).part;
  if (!top_part || doc->elements < DENDREL_UNCHANGED_TWO_THREADS || !top->children ||
      !top->children->next) {
    std::vector<Level> path;
    return walk_below(doc, top, gaps, &changed_, path);
  }
  // The children of top in shares of about equal source, all but the first
  // walked by helper threads.
  constexpr int kShares = DENDREL_UNCHANGED_SHARES;
  Share shares[kShares];
  pthread_t helpers[kShares];
  bool started[kShares] = {};
  gsize from = tree::part_offset(top_part->start);
  gsize length = tree::part_offset(top_part->end) - from;
  const GList *at = top->children;
  for (int i = 0; i < kShares; ++i) {
    shares[i].doc = doc;
    shares[i].gaps = gaps;
    shares[i].from = at;
    if (i == kShares - 1) {
      at = nullptr;
    } else if (at) {
      // Past the start of the next share's source, one child at least.
      gsize next = from + length / kShares * (i + 1);
      at = at->next;
      while (at) {
        const FaithfulPart *part = as_read(doc, static_cast<const DendrelNode *>(at->data)).part;
        if (part && tree::part_offset(part->start) >= next) break;
        at = at->next;
      }
    }
    shares[i].to = at;
  }
  shares[0].changed = changed_;  // emptied by a walk before
  changed_ = nullptr;
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  for (int i = 1; i < kShares; ++i)
    started[i] = shares[i].from &&
                 pthread_create(&helpers[i], nullptr, walk_share_in_helper, &shares[i]) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  walk_share(&shares[0]);
  gsize placed = 1;  // top, as walk_below() would count it
  for (int i = 0; i < kShares; ++i) {
    if (started[i])
      pthread_join(helpers[i], nullptr);
    else if (i)
      walk_share(&shares[i]);
    placed += shares[i].placed;
    GHashTable *more = shares[i].changed;
    if (!more) continue;
    if (!changed_) {
      changed_ = more;
      continue;
    }
    GHashTableIter iter;
    gpointer node;
    g_hash_table_iter_init(&iter, more);
    while (g_hash_table_iter_next(&iter, &node, nullptr)) g_hash_table_add(changed_, node);
    g_hash_table_destroy(more);
  }
  // top's children themselves, as walk_below() would take them.
  Level level = level_of(top, as_read(doc, top));
  for (const GList *link = top->children; link; link = link->next) {
    auto *child = static_cast<const DendrelNode *>(link->data);
    placed += place(doc, as_read(doc, child), &level, gaps);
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
