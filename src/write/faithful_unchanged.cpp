// The walk that tells the faithful writer which subtrees it may copy whole.
#include "write/faithful_unchanged.h"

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

}  // namespace

// Elements in their places as read are counted. When all of the document's
// elements are so, none is gone and the source between the children need
// not be read; otherwise the walk is made again, looking there.
UnchangedSubtrees::UnchangedSubtrees(const FaithfulDoc *doc, const DendrelNode *top) noexcept {
  const FaithfulPart *top_part = tree::source_part(top, doc);
  bool whole = top_part && !(top_part->end & tree::kFromEntity) && tree::part_depth(*top_part) == 0;
  if (whole && walk(doc, top, false) == doc->elements) return;
  if (changed_) g_hash_table_remove_all(changed_);
  walk(doc, top, true);
}

gsize UnchangedSubtrees::walk(const FaithfulDoc *doc, const DendrelNode *top, bool gaps) noexcept {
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
          if (!changed_) changed_ = g_hash_table_new(g_direct_hash, g_direct_equal);
          g_hash_table_add(changed_, const_cast<DendrelNode *>(node));
        }
        if (level) path[level - 1].unchanged = false;
      }
      path.pop_back();
      continue;
    }
    const FaithfulPart *part = node ? tree::source_part(node, doc) : nullptr;
    if (part && ((part->end & tree::kFromEntity) || tree::part_depth(*part) == tree::kDepthUnknown))
      part = nullptr;
    // Comments, instructions or runs set (tree/faithful_edits.h) change the
    // element's content, or its parent's where its tail was set.
    bool unchanged = part && !(part->end & (tree::kEntityChildren | tree::kEdited)) &&
                     tree::full_fingerprint(node) == part->fingerprint;
    gsize start = part ? tree::part_offset(part->start) : 0;
    bool in_place = part != nullptr;
    if (level) {
      // In its place among the children as read, after the one before it
      // (with nothing gone between them, when that is to be looked at).
      Level &parent = path[level - 1];
      const FaithfulPart *above = parent.part;
      in_place = part && above && !(above->end & tree::kEmptyTag) &&
                 tree::part_depth(*part) == tree::part_depth(*above) + 1 && start >= parent.scan &&
                 start < tree::part_offset(above->end) &&
                 (!gaps || holds_no_element(s, parent.scan, start));
      if (in_place)
        parent.scan = gaps ? tree::element_end_of(*part) : start + 1;
      else
        parent.unchanged = false;
    }
    placed += in_place;
    path.push_back(Level{part, unchanged, start + 1});
  }
  return placed;
}
UnchangedSubtrees::~UnchangedSubtrees() {
  if (changed_) g_hash_table_destroy(changed_);
}

}  // namespace dendrel::write
