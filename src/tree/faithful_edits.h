// What a caller changed of a faithful document beyond the public fields:
// comments and processing instructions added and removed, runs of
// character data set. And the accessor that both writers read them by:
// visit_misc() gives an element's items where they stand now, the source's
// and the added ones in one order. Never installed.
//
// The edits live in the document's store, keyed by the element's start
// offset (unique in the source, and never that of another node, since a
// copy stands in no document); an element with an entry carries kEdited,
// so that elements without one cost no lookup.
#ifndef DENDREL_TREE_FAITHFUL_EDITS_H
#define DENDREL_TREE_FAITHFUL_EDITS_H

#include <cstring>

#include "dendrel.h"
#include "tree/faithful.h"

namespace dendrel::tree {

// A comment or instruction added by the caller.
struct AddedMisc {
  guint index;
  DendrelMiscKind kind;
  char *target;  // null for a comment
  char *text;
};

struct ElementEdits {
  GPtrArray *added;    // AddedMisc *, ordered by index, in the order added within one
  GArray *removed;     // gsize: source offsets of the items removed, in order
  char *leading;       // the run after the start tag, when set
  char *tail;          // the run after the end tag, when set
  bool leading_set;
  bool tail_set;
};

// The key of the items around the root: no element starts there.
inline constexpr guint64 kDocumentKey = G_MAXUINT64;

void free_edits(FaithfulEdits *edits) noexcept;

// The entry of node (which has a content_part()) or of key in doc, made
// when there is none; marks the element.
ElementEdits *edits_for(DendrelNode *node) noexcept;
ElementEdits *edits_for(FaithfulDoc *doc, guint64 key) noexcept;

// node's edits, or null when it has none (without a lock for an element
// that never had any). The entry lives as long as the document.
const ElementEdits *edits_of(const DendrelNode *node) noexcept;
const ElementEdits *document_edits(const FaithfulDoc *doc) noexcept;
// The edits of the element that the source has at offset, whether or not
// it is still in the tree: a tail set stays in its parent's content.
const ElementEdits *edits_at(const FaithfulDoc *doc, gsize offset) noexcept;
// Whether offset, a source item's, was removed.
bool removed(const ElementEdits *edits, gsize offset) noexcept;

// The element stands in a document as read, so that its own content is
// there (an element read inside an entity's expansion has none).
inline const FaithfulPart *content_part(const DendrelNode *node) noexcept {
  const FaithfulPart *part = source_part(node, nullptr);
  if (!part || (part->end & kFromEntity)) return nullptr;
  return part;
}
// The top of a faithful document as read.
inline const FaithfulPart *root_part(const DendrelNode *node) noexcept {
  const FaithfulPart *part = content_part(node);
  if (!part || part_depth(*part) != 0 || node->parent) return nullptr;
  return part;
}

// Where an element's content stands in the source: [begin, end), from past
// its start tag to its end tag's '<' (empty for <x/>).
struct ContentRange {
  gsize begin, end;
};
ContentRange content_range(const FaithfulPart &part) noexcept;
// Just past the element as read: its end tag, or its <x/>.
gsize element_end_of(const FaithfulPart &part) noexcept;
// child's part when it stands in parent's content as read, at or after
// cursor: the faithful writer copies the source up to it.
const FaithfulPart *placed_child(const DendrelNode *child, const FaithfulPart &parent,
                                 gsize cursor, gsize content_end) noexcept;
// The parent's part when node, whose part is part, stands below the
// parent it was read below, so that it has a tail in the parent's content;
// null when it has none.
const FaithfulPart *tail_parent(const DendrelNode *node, const FaithfulPart &part) noexcept;
// Whether nothing may be added to node's character data: it has text, or
// xml:space="preserve" holds. New children and items then go after the
// run of text before their place; otherwise right after the child before.
bool mixed_layout(const DendrelNode *node) noexcept;
// The DOCTYPE declaration of the prolog [0, root_start): its '<' and, in
// *end, just past it; G_MAXSIZE when there is none.
gsize prolog_doctype(const FaithfulDoc *doc, gsize root_start, gsize *end) noexcept;

// ---- The accessor.

inline constexpr gsize kAdded = G_MAXSIZE;

// One comment or instruction where it stands now.
struct MiscItem {
  DendrelMiscKind kind;
  guint index;  // children before it; at the top, 0 before the root and 1 after
  gsize source;      // offset of its '<' in the source; kAdded for an added one
  const char *target;  // an instruction's target (target_length bytes); null for a comment
  gsize target_length;
  const char *text;  // as a parser reports it, line ends as line feeds; valid
  gsize text_length;  // during the call only
};
using MiscVisitor = void (*)(const MiscItem &item, void *data);

// Calls visit for each comment and instruction of node's content in
// document order; false, calling nothing, for a node without content in a
// document. Costs the element's own content, not its descendants'.
bool visit_misc(const DendrelNode *node, MiscVisitor visit, void *data) noexcept;
// The same around the root, for root_part(root).
bool visit_document_misc(const DendrelNode *root, MiscVisitor visit, void *data) noexcept;

// The value of node's own xml:space attribute, named so or, in namespace
// mode, by the XML namespace; null when it has none. The one lookup of both
// writers, which each read the value their own way.
// Inline: the checked writer asks it of every element it opens.
inline const char *xml_space_value(const DendrelNode *node) noexcept {
  static constexpr char kXml[] = "http://www.w3.org/XML/1998/namespace*space";
  for (const GList *link = node->attributes; link; link = link->next) {
    auto *attribute = static_cast<const DendrelAttribute *>(link->data);
    if (!attribute || !attribute->name || !attribute->value) continue;
    const char *name = attribute->name;
    if ((name[0] == 'x' && std::strcmp(name, "xml:space") == 0) ||
        (name[0] == 'h' && std::strcmp(name, kXml) == 0))
      return attribute->value;
  }
  return nullptr;
}
// Whether xml:space holds "preserve" at node (its own or the nearest
// ancestor's that has one); then, as where the element has text, nothing is
// added to its character data around new children and items.
bool space_preserved(const DendrelNode *node) noexcept;

}  // namespace dendrel::tree

#endif
