// The comments and processing instructions of a faithful document where
// they stand now: the source's, less those removed, and those added, in
// the order and places in which the faithful writer writes them.
#include "tree/faithful_edits.h"

#include <cstring>

#include "common/strings.h"
#include "tree/faithful_declarations.h"
#include "tree/faithful_runs.h"
#include "tree/faithful_scan.h"

namespace dendrel::tree {

// Keeps what was added to or removed from a document in a hash table of entries keyed by source
// offset, and merges it with the source on each reading. Changes get their entry through
// edits_for(), which makes it under the document's lock. Readings go through visit_misc() or
// visit_document_misc(), where a Walker rescans the source between the children and slots the
// added items in by index. Listing and removal in the extern functions both rest on that walk, so
// the n that removes an item is its place in the list as it stands at that moment.
struct FaithfulEdits {
  GHashTable *elements;  // guint64 start offset (kDocumentKey) -> ElementEdits *
};

namespace {

using scan::Markup;

void free_added(gpointer data) noexcept {
  auto *added = static_cast<AddedMisc *>(data);
  g_free(added->target);
  g_free(added->text);
  g_free(added);
}

// The pointer array frees its AddedMisc records through the free function it was made with; the
// removed array holds plain offsets and owns nothing more.
void free_element(gpointer data) noexcept {
  auto *edits = static_cast<ElementEdits *>(data);
  if (edits->added) g_ptr_array_free(edits->added, TRUE);
  if (edits->removed) g_array_free(edits->removed, TRUE);
  g_free(edits->leading);
  g_free(edits->tail);
  g_free(edits);
}

// The cast is there because even a reader must take the lock: another thread may be inserting into
// the table. The lock covers the lookup alone. The pointer outlives it because entries are
// separate allocations, which a growing table does not move, and they go only with the table.
const ElementEdits *lookup(const FaithfulDoc *doc, guint64 key) noexcept {
  auto *shared = const_cast<FaithfulDoc *>(doc);
  std::lock_guard<std::mutex> hold(shared->lock);
  if (!doc->edits) return nullptr;
  return static_cast<const ElementEdits *>(g_hash_table_lookup(doc->edits->elements, &key));
}

}  // namespace

void free_edits(FaithfulEdits *edits) noexcept {
  if (!edits) return;
  g_hash_table_destroy(edits->elements);
  delete edits;
}

const ElementEdits *edits_of(const DendrelNode *node) noexcept {
  const FaithfulPart *part = content_part(node);
  // The flag shares a word with the end offset, so an unedited element is answered here, before
  // the lock is taken.
  if (!part || !(part->end & kEdited)) return nullptr;
  return lookup(part_doc(*part), part_offset(part->start));
}

const ElementEdits *edits_at(const FaithfulDoc *doc, gsize offset) noexcept {
  return lookup(doc, offset);
}

const ElementEdits *document_edits(const FaithfulDoc *doc) noexcept {
  return lookup(doc, kDocumentKey);
}

// Returns the existing entry or a zeroed new one, in which null arrays and unset flags mean that
// nothing was changed. Do not call it with doc's lock held, since it takes that lock itself.
ElementEdits *edits_for(FaithfulDoc *doc, guint64 key) noexcept {
  std::lock_guard<std::mutex> hold(doc->lock);
  if (!doc->edits) {
    doc->edits = new FaithfulEdits{
        g_hash_table_new_full(g_int64_hash, g_int64_equal, g_free, free_element)};
  }
  auto *edits = static_cast<ElementEdits *>(g_hash_table_lookup(doc->edits->elements, &key));
  if (!edits) {
    edits = g_new0(ElementEdits, 1);
    // The table keeps the pointer to its key, so the key is copied to the heap; g_free, given when
    // the table was made, releases it.
    g_hash_table_insert(doc->edits->elements, g_memdup2(&key, sizeof key), edits);
  }
  return edits;
}

ElementEdits *edits_for(DendrelNode *node) noexcept {
  FaithfulPart *part = faithful_of(node);
  // Without this flag edits_of() would answer null and the entry would go unseen. The node must
  // have a part, which is not checked here.
  part->end |= kEdited;
  return edits_for(part_doc(*part), part_offset(part->start));
}

// A binary search for the first offset not below the one asked, so the array must ascend, as
// forget() keeps it. With 10, 40, 70 and offset 50, low moves to 2, where 70 is not 50: false.
// With 40 it stops at 1: true.
bool removed(const ElementEdits *edits, gsize offset) noexcept {
  if (!edits || !edits->removed) return false;
  const GArray *removed = edits->removed;
  guint low = 0, high = removed->len;
  while (low < high) {
    guint middle = low + (high - low) / 2;
    if (g_array_index(removed, gsize, middle) < offset)
      low = middle + 1;
    else
      high = middle;
  }
  return low < removed->len && g_array_index(removed, gsize, low) == offset;
}

bool space_preserved(const DendrelNode *node) noexcept {
  // The nearest value decides: a "default" on a closer element ends the search with false, even
  // below an ancestor that says "preserve".
  for (; node; node = node->parent)
    if (const char *value = xml_space_value(node)) return std::strcmp(value, "preserve") == 0;
  return false;
}

namespace {

// Walks an element's content, or the document around its root, as the
// faithful writer writes it, and reports each item with its place.
class Walker {
 public:
  Walker(FaithfulDoc *doc, const ElementEdits *edits, MiscVisitor visit, void *data) noexcept
      : s_(doc->source), edits_(edits), visit_(visit), data_(data) {
    text_ = g_string_new(nullptr);
  }
  ~Walker() { g_string_free(text_, TRUE); }
  Walker(const Walker &) = delete;
  Walker &operator=(const Walker &) = delete;

  // The source's items in [from, to) of the content, at index; the
  // elements met there are no longer in place, and their tails belong to
  // no node.
  void source_items(gsize from, gsize to, guint index, bool top = false) noexcept {
    // Each step lands just past a whole piece of markup, so a '<' inside a comment or a CDATA
    // section is not taken for the start of another.
    gsize p = from;
    while (p < to) {
      const void *found = std::memchr(s_ + p, '<', to - p);
      if (!found) return;
      gsize at = static_cast<gsize>(static_cast<const char *>(found) - s_);
      // The DOCTYPE is skipped whole, since its internal subset may hold comments and instructions
      // that are not items of the document's top level.
      if (top && std::strncmp(s_ + at, "<!DOCTYPE", 9) == 0) {
        p = scan::doctype_end(s_, at);
        continue;
      }
      Markup kind = scan::markup_at(s_, at);
      if (kind == Markup::start_tag) {
        // Goes past the element's end, not its start tag, so that the items inside it are not
        // reported as this content's own.
        p = scan::element_end(s_, at);
        continue;
      }
      gsize end = scan::markup_end(s_, at, kind);
      if ((kind == Markup::comment || kind == Markup::pi) && !removed(edits_, at)) {
        if (kind == Markup::comment || !top || !is_declaration(at)) report_source(at, end, kind, index);
      }
      p = end;
    }
  }

  // The added items up to index (all that are left, with last), placed at
  // index.
  void added_items(guint index, bool last = false) noexcept {
    // next_added_ lasts from call to call, so an added item is reported once. This relies on the
    // array being ordered by index and on calls whose index does not fall.
    if (!edits_ || !edits_->added) return;
    while (next_added_ < edits_->added->len) {
      auto *added = static_cast<const AddedMisc *>(g_ptr_array_index(edits_->added, next_added_));
      // With last, items whose recorded index now exceeds the number of children still come out.
      // One added at 5, when only 3 children are left, is reported at 3.
      if (added->index > index && !last) return;
      MiscItem item{};
      item.kind = added->kind;
      item.index = index;
      item.source = kAdded;
      item.target = added->target;
      item.target_length = added->target ? std::strlen(added->target) : 0;
      item.text = added->text;
      item.text_length = std::strlen(added->text);
      visit_(item, data_);
      ++next_added_;
    }
  }

 private:
  bool is_declaration(gsize at) const noexcept {
    // The white space matters: an instruction whose target merely begins with xml, such as
    // xml-stylesheet, is an ordinary item.
    return std::strncmp(s_ + at, "<?xml", 5) == 0 && common::is_xml_space(s_[at + 5]);
  }

  void report_source(gsize at, gsize end, Markup kind, guint index) noexcept {
    MiscItem item{};
    item.index = index;
    item.source = at;
    // One buffer serves all source items, which is why an item's text lasts only for the call.
    g_string_truncate(text_, 0);
    if (kind == Markup::comment) {
      item.kind = DENDREL_MISC_COMMENT;
      // Four bytes open a comment and three close it. For the text "hi" at 100, end is 109 and the
      // text runs from 104 to 106.
      scan::append_normalized(text_, s_ + at + 4, s_ + end - 3);
    } else {
      item.kind = DENDREL_MISC_PI;
      gsize name_end = at + 2;
      while (name_end < end - 2 && !common::is_xml_space(s_[name_end])) ++name_end;
      // Points into the source, where no null byte ends the name; readers must go by
      // target_length.
      item.target = s_ + at + 2;
      item.target_length = name_end - (at + 2);
      gsize data = name_end;
      while (data < end - 2 && common::is_xml_space(s_[data])) ++data;
      // The white space between target and data is dropped. An instruction without data leaves
      // data at end - 2, which gives an empty text.
      scan::append_normalized(text_, s_ + data, s_ + end - 2);
    }
    item.text = text_->str;
    item.text_length = text_->len;
    visit_(item, data_);
  }

  const char *s_;
  const ElementEdits *edits_;
  MiscVisitor visit_;
  void *data_;
  GString *text_;
  guint next_added_ = 0;
};

// Just past the element, as read.
gsize end_of(const char *s, const FaithfulPart &part) noexcept {
  gsize end = part_offset(part.end);
  // For an empty tag the stored offset is already past the element; otherwise it is that of the
  // end tag's '<', and the end tag has still to be passed.
  if (part.end & kEmptyTag) return end;
  return scan::markup_end(s, end, Markup::end_tag);
}

}  // namespace

ContentRange content_range(const FaithfulPart &part) noexcept {
  const char *s = part_doc(part)->source;
  gsize start = part_offset(part.start);
  if (part.end & kEmptyTag) return {part_offset(part.end), part_offset(part.end)};
  return {scan::start_tag_end(s, start), part_offset(part.end)};
}

gsize element_end_of(const FaithfulPart &part) noexcept { return end_of(part_doc(part)->source, part); }

// Null makes the caller treat the child as a new one, for which no source is copied.
const FaithfulPart *placed_child(const DendrelNode *child, const FaithfulPart &parent,
                                 gsize cursor, gsize content_end) noexcept {
  const FaithfulDoc *doc = part_doc(parent);
  const FaithfulPart *part = source_part(child, doc);
  if (!part || (part->end & kFromEntity)) return nullptr;
  guint64 depth = part_depth(doc, *part);
  // An offset within the parent's range is not enough: a former grandchild moved up would pass
  // that test, though it stood inside another element.
  if (depth == kDepthUnknown || depth != part_depth(doc, parent) + 1) return nullptr;
  guint64 start = part_offset(part->start);
  // Refuses a child that now follows one it preceded in the source. If children at 10 to 20 and 30
  // to 40 are swapped, the second is placed and moves cursor to 40, and the first, at 10, is then
  // refused.
  if (start < cursor || start >= content_end) return nullptr;
  return part;
}

const FaithfulPart *tail_parent(const DendrelNode *node, const FaithfulPart &part) noexcept {
  const FaithfulPart *parent = node->parent ? source_part(node->parent, part_doc(part)) : nullptr;
  // One level deeper and strictly inside the parent's span together mean that the node was read as
  // its direct child, wherever it stands among its siblings now.
  if (!parent || ((part.end | parent->end) & kFromEntity) ||
      part_depth(part) != part_depth(*parent) + 1 ||
      part_offset(part.start) <= part_offset(parent->start) ||
      part_offset(part.start) >= part_offset(parent->end))
    return nullptr;
  return parent;
}

bool mixed_layout(const DendrelNode *node) noexcept {
  return (node->text && *node->text) || space_preserved(node);
}

bool visit_misc(const DendrelNode *node, MiscVisitor visit, void *data) noexcept {
  const FaithfulPart *part = node ? content_part(node) : nullptr;
  if (!part) return false;
  FaithfulDoc *doc = part_doc(*part);
  read_declarations(doc, doc->root_start);
  const ElementEdits *edits = edits_of(node);
  ContentRange range = content_range(*part);
  bool mixed = mixed_layout(node);
  Walker walker(doc, edits, visit, data);
  // Everything in the content before cursor has been dealt with. It only moves forward, which
  // keeps source items in order and reports none twice.
  gsize cursor = range.begin;
  guint count = 0;
  for (const GList *link = node->children; link; link = link->next, ++count) {
    auto *child = static_cast<const DendrelNode *>(link->data);
    const FaithfulPart *child_part = child ? source_part(child, doc) : nullptr;
    // The reference that gave this child is still in the source, so cursor stays; the child counts
    // towards the index all the same.
    if (child_part && (child_part->end & kFromEntity)) {
      walker.added_items(count);
      continue;
    }
    if (const FaithfulPart *placed = child ? placed_child(child, *part, cursor, range.end) : nullptr) {
      // At one index the source's items come before the added ones, which thus stand directly
      // before the child.
      walker.source_items(cursor, part_offset(placed->start), count);
      walker.added_items(count);
      cursor = end_of(doc->source, *placed);
      continue;
    }
    // A new child goes right after the one before it among indented
    // children, and after the run of text there in mixed content.
    if (mixed && cursor < range.end) {
      gsize end = scan::run_end(doc->source, cursor, range.end);
      walker.source_items(cursor, end, count);
      cursor = end;
    }
    // Unless the layout is mixed, source items after cursor have not been reported yet; they come
    // after this new child, with a higher index.
    walker.added_items(count);
  }
  walker.source_items(cursor, range.end, count);
  walker.added_items(count, true);
  return true;
}

bool visit_document_misc(const DendrelNode *root, MiscVisitor visit, void *data) noexcept {
  const FaithfulPart *part = root ? root_part(root) : nullptr;
  if (!part) return false;
  FaithfulDoc *doc = part_doc(*part);
  Walker walker(doc, document_edits(doc), visit, data);
  // Items before the root get index 0 and those after it 1. Added ones follow the source's on
  // either side, so one added at 0 stands directly before the root.
  walker.source_items(0, part_offset(part->start), 0, true);
  walker.added_items(0);
  walker.source_items(end_of(doc->source, *part), doc->length, 1, true);
  walker.added_items(1, true);
  return true;
}

// ---- What a writer of the prolog needs.

gsize prolog_doctype(const FaithfulDoc *doc, gsize root_start, gsize *end) noexcept {
  const char *s = doc->source;
  gsize p = 0;
  while (p < root_start) {
    const void *found = std::memchr(s + p, '<', root_start - p);
    if (!found) break;
    gsize at = static_cast<gsize>(static_cast<const char *>(found) - s);
    if (std::strncmp(s + at, "<!DOCTYPE", 9) == 0) {
      *end = scan::doctype_end(s, at);
      return at;
    }
    // Passing whole markup keeps a DOCTYPE that is only quoted in a comment from being found.
    p = scan::markup_end(s, at, scan::markup_at(s, at));
  }
  *end = 0;
  // Zero could not mean "none", since a document may begin with its DOCTYPE at offset 0.
  return G_MAXSIZE;
}

}  // namespace dendrel::tree

// ---- The interface.

namespace {

using namespace dendrel::tree;

void collect(const MiscItem &item, void *data) noexcept {
  auto *list = static_cast<GList **>(data);
  auto *record = g_new0(DendrelMisc, 1);
  record->kind = item.kind;
  record->index = item.index;
  record->target = item.target ? g_strndup(item.target, item.target_length) : nullptr;
  // Both strings are copied by length, as the target has no terminator and the text's buffer is
  // reused.
  record->text = g_strndup(item.text, item.text_length);
  *list = g_list_prepend(*list, record);
}

void free_record(gpointer data) noexcept {
  auto *record = static_cast<DendrelMisc *>(data);
  g_free(record->target);
  g_free(record->text);
  g_free(record);
}

// The n-th item as listed.
struct Finding {
  // Counted from zero, over comments and instructions together, added ones included.
  guint n;
  guint seen = 0;
  bool found = false;
  gsize source = 0;
  const char *added_text = nullptr;  // identifies an added item
  guint index = 0;
};

void find(const MiscItem &item, void *data) noexcept {
  auto *finding = static_cast<Finding *>(data);
  // A visitor cannot stop the walk, so calls after the match return at once. With n at 2, the
  // third call matches.
  if (finding->found || finding->seen++ != finding->n) return;
  finding->found = true;
  finding->source = item.source;
  finding->index = item.index;
  // This pointer may be kept after the call: it is the AddedMisc's own string, not the Walker's
  // buffer. Comparing addresses also tells apart added items of equal text.
  if (item.source == kAdded) finding->added_text = item.text;
}

// Given a node, the entry is that node's and key and doc are ignored; with a null node it is key's
// in doc.
gboolean add(DendrelNode *node, guint64 key, FaithfulDoc *doc, guint index, DendrelMiscKind kind,
             const char *target, const char *text) noexcept {
  // A comment must come without a target and an instruction with one. Both checks precede any
  // allocation, so a refusal leaves nothing behind.
  if ((kind == DENDREL_MISC_COMMENT) != (target == nullptr)) return FALSE;
  if (kind != DENDREL_MISC_COMMENT && kind != DENDREL_MISC_PI) return FALSE;
  auto *added = g_new0(AddedMisc, 1);
  added->index = index;
  added->kind = kind;
  added->target = g_strdup(target);
  added->text = g_strdup(text ? text : "");
  ElementEdits *edits = node ? edits_for(node) : edits_for(doc, key);
  if (!edits->added) edits->added = g_ptr_array_new_with_free_func(free_added);
  guint at = edits->added->len;
  // Stops behind the items of equal index, so they keep the order in which they were added. With
  // indexes 0, 2, 2, 5, a new 2 goes to position 3.
  while (at > 0 &&
         static_cast<AddedMisc *>(g_ptr_array_index(edits->added, at - 1))->index > index)
    --at;
  g_ptr_array_insert(edits->added, static_cast<gint>(at), added);
  return TRUE;
}

bool forget(ElementEdits *edits, const Finding &finding) noexcept {
  if (finding.source != kAdded) {
    if (!edits->removed) edits->removed = g_array_new(FALSE, FALSE, sizeof(gsize));
    // In order, for removed() to search.
    GArray *removed = edits->removed;
    // No offset is entered twice, because the walk that made the finding passes over items already
    // removed.
    guint at = removed->len;
    while (at > 0 && g_array_index(removed, gsize, at - 1) > finding.source) --at;
    g_array_insert_val(removed, at, finding.source);
    return true;
  }
  for (guint i = 0; edits->added && i < edits->added->len; ++i)
    if (static_cast<AddedMisc *>(g_ptr_array_index(edits->added, i))->text == finding.added_text) {
      // Frees the item, and with it the string that finding.added_text points to. The others keep
      // their order, which added_items() needs.
      g_ptr_array_remove_index(edits->added, i);
      return true;
    }
  return false;
}

}  // namespace

extern "C" {

// A node without content in a document gives null, which is also GLib's empty list, so the two
// cases look alike to the caller.
GList *dendrel_get_misc(const DendrelNode *node) noexcept {
  GList *list = nullptr;
  visit_misc(node, collect, &list);
  return g_list_reverse(list);
}

GList *dendrel_get_document_misc(const DendrelNode *root) noexcept {
  GList *list = nullptr;
  visit_document_misc(root, collect, &list);
  return g_list_reverse(list);
}

void dendrel_free_misc_list(GList *list) noexcept { g_list_free_full(list, free_record); }

gboolean dendrel_add_misc(DendrelNode *node, guint index, DendrelMiscKind kind, const char *target,
                          const char *text) noexcept {
  // An index equal to the number of children is allowed and puts the item after the last one.
  const FaithfulPart *part = node ? content_part(node) : nullptr;
  // Where the children that an entity's references gave stand among the
  // items is the references' to say, and the writer keeps them as written.
  if (!part || (part->end & kEntityChildren) || index > g_list_length(node->children)) return FALSE;
  return add(node, 0, nullptr, index, kind, target, text);
}

gboolean dendrel_add_document_misc(DendrelNode *root, guint index, DendrelMiscKind kind,
                                   const char *target, const char *text) noexcept {
  const FaithfulPart *part = root ? root_part(root) : nullptr;
  if (!part || index > 1) return FALSE;
  return add(nullptr, kDocumentKey, part_doc(*part), index, kind, target, text);
}

gboolean dendrel_remove_misc(DendrelNode *node, guint n) noexcept {
  Finding finding{n};
  if (!visit_misc(node, find, &finding) || !finding.found) return FALSE;
  // The entry is asked for only after the item was found, so an n out of range neither marks the
  // element nor makes an entry.
  if (!forget(edits_for(node), finding)) return FALSE;
  // The text around it may join (tree/faithful_runs.h); without text
  // there is none to join.
  if (node->text && *node->text) refresh_text(node);
  return TRUE;
}

gboolean dendrel_remove_document_misc(DendrelNode *root, guint n) noexcept {
  Finding finding{n};
  if (!visit_document_misc(root, find, &finding) || !finding.found) return FALSE;
  // root_part() cannot be null here, since the visit above has already succeeded with the same
  // root.
  return forget(edits_for(part_doc(*root_part(root)), kDocumentKey), finding) ? TRUE : FALSE;
}

// The caller owns the copy, which runs from the '<' to the end of the declaration; null means that
// there is no DOCTYPE or that root is no document's top.
char *dendrel_get_doctype(const DendrelNode *root) noexcept {
  const FaithfulPart *part = root ? root_part(root) : nullptr;
  if (!part) return nullptr;
  gsize end = 0;
  gsize at = prolog_doctype(part_doc(*part), part_offset(part->start), &end);
  return at == G_MAXSIZE ? nullptr : g_strndup(part_doc(*part)->source + at, end - at);
}

char *dendrel_get_declaration(const DendrelNode *root) noexcept {
  const FaithfulPart *part = root ? root_part(root) : nullptr;
  if (!part) return nullptr;
  const FaithfulDoc *doc = part_doc(*part);
  const char *s = doc->source;
  // The declaration can stand only at the very start, or right after the three bytes of a UTF-8
  // byte order mark.
  gsize at = std::strncmp(s, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
  if (std::strncmp(s + at, "<?xml", 5) != 0 || !dendrel::common::is_xml_space(s[at + 5])) return nullptr;
  gsize end = scan::find_after(s, at, "?>");
  // The blanked bytes are put back in this copy alone, and the source keeps its blanks. Offsets
  // are shifted by at: with at 3 and blank_begin 22, they go to byte 19.
  char *declaration = g_strndup(s + at, end - at);
  // A converted document's encoding declaration was blanked for expat.
  if (doc->blanked && doc->blank_begin >= at && doc->blank_end <= end)
    std::memcpy(declaration + (doc->blank_begin - at), doc->blanked,
                doc->blank_end - doc->blank_begin);
  return declaration;
}

}  // extern "C"
