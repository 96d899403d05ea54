// Setting a run of character data of a faithful element: the leading text
// after its start tag, or a child's tail. The faithful writer then writes
// that run alone anew; the element's text is made what a read of the
// written document gives, which is found by reading the element's own
// content as the writer writes it (its runs and items, each child a
// placeholder): exact for both text models, whatever references, CDATA
// sections and comments cut, and costing the element's own content only.
//
// This file writes and reads through the library's own interface: a run
// set is part of the tree, but what it makes of the text is the writer's
// and the reader's to say.
#include "tree/faithful_runs.h"

#include <cstring>

#include "tree/faithful_edits.h"
#include "tree/faithful_scan.h"

namespace dendrel::tree {
namespace {

using scan::Markup;

bool same(const char *a, const char *b) noexcept {
  return a == b || (a && b && std::strcmp(a, b) == 0);
}

// The element's content as the faithful writer writes it, its children
// as placeholders.
class Content {
 public:
  Content(const FaithfulDoc *doc, const ElementEdits *edits) noexcept
      : doc_(doc), s_(doc->source), edits_(edits), text_runs_(doc->text_runs) {
    out_ = g_string_new("<x>");
  }
  ~Content() { g_string_free(out_, TRUE); }
  Content(const Content &) = delete;
  Content &operator=(const Content &) = delete;

  // The source of [from, to) less what was removed: items, and elements
  // no longer there, each taking its line.
  void copy(gsize from, gsize to) noexcept {
    gsize p = from;
    while (p < to) {
      const void *found = std::memchr(s_ + p, '<', to - p);
      gsize at = found ? static_cast<gsize>(static_cast<const char *>(found) - s_) : to;
      g_string_append_len(out_, s_ + p, static_cast<gssize>(at - p));
      if (at == to) return;
      Markup kind = scan::markup_at(s_, at);
      if (kind == Markup::start_tag) {
        scan::take_line(out_);
        p = scan::element_end(s_, at);
        // A tail set stays where the child stood.
        const ElementEdits *gone = edits_at(doc_, at);
        if (gone && gone->tail_set) p = set_run(p, to, gone->tail);
        continue;
      }
      gsize end = scan::markup_end(s_, at, kind);
      if ((kind == Markup::comment || kind == Markup::pi) && removed(edits_, at))
        scan::take_line(out_);
      else
        g_string_append_len(out_, s_ + at, static_cast<gssize>(end - at));
      p = end;
    }
  }

  // A run that was set, from start: its new text, then the items that
  // stood in it. Returns the end of the run in the source.
  gsize set_run(gsize start, gsize limit, const char *text) noexcept {
    char *escaped = escaped_run(text, text_runs_, nullptr);
    if (!escaped) {
      failed_ = true;
      return scan::run_end(s_, start, limit);
    }
    g_string_append(out_, escaped);
    g_free(escaped);
    gsize end = scan::run_end(s_, start, limit);
    for (gsize p = start; p < end;) {
      const void *found = std::memchr(s_ + p, '<', end - p);
      if (!found) break;
      gsize at = static_cast<gsize>(static_cast<const char *>(found) - s_);
      Markup kind = scan::markup_at(s_, at);
      gsize after = scan::markup_end(s_, at, kind);
      if ((kind == Markup::comment || kind == Markup::pi) && !removed(edits_, at))
        g_string_append_len(out_, s_ + at, static_cast<gssize>(after - at));
      p = after;
    }
    return end;
  }

  void child() noexcept { g_string_append(out_, "<c/>"); }

  GString *finish() noexcept {
    g_string_append(out_, "</x>");
    return out_;
  }
  bool failed() const noexcept { return failed_; }

 private:
  const FaithfulDoc *doc_;
  const char *s_;
  const ElementEdits *edits_;
  bool text_runs_;
  GString *out_;
  bool failed_ = false;
};

// White space alone, which neither text model keeps: a run that was and
// stays so changes no text (re-indenting costs no reading).
bool blank(const char *text) noexcept {
  for (; *text; ++text)
    if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
  return true;
}

void replace(char **field, bool *set, const char *text) noexcept {
  char *copy = g_strdup(text ? text : "");  // text may be the field itself
  g_free(*field);
  *field = copy;
  *set = true;
}

}  // namespace

char *escaped_run(const char *text, bool text_runs, GError **error) noexcept {
  DendrelNode *probe = dendrel_create_node();
  dendrel_set_name(probe, "x");
  dendrel_set_text(probe, text);
  auto flags = static_cast<DendrelWriteFlags>(DENDREL_WRITE_COMPACT |
                                              (text_runs ? DENDREL_WRITE_TEXT_RUNS : 0));
  gsize length = 0;
  char *written = dendrel_write_string(probe, flags, 0, &length, error);
  dendrel_free_tree(probe);
  if (!written) return nullptr;
  // <x>TEXT</x>, or <x></x> for none.
  const char *begin = std::strchr(written, '>') + 1;
  const char *end = written + length;
  while (end > begin && *end != '<') --end;
  char *inner = g_strndup(begin, static_cast<gsize>(end - begin));
  g_free(written);
  return inner;
}

void refresh_text(DendrelNode *node) noexcept {
  FaithfulPart *part = faithful_of(node);
  if (!part || !content_part(node)) return;
  FaithfulDoc *doc = part_doc(*part);
  const ElementEdits *edits = edits_of(node);
  ContentRange range = content_range(*part);
  Content content(doc, edits);
  gsize cursor = range.begin;
  if (edits && edits->leading_set) cursor = content.set_run(cursor, range.end, edits->leading);
  for (const GList *link = node->children; link; link = link->next) {
    auto *child = static_cast<const DendrelNode *>(link->data);
    const FaithfulPart *child_part = child ? source_part(child, doc) : nullptr;
    if (child_part && (child_part->end & kFromEntity)) continue;  // its reference is copied
    if (const FaithfulPart *placed = child ? placed_child(child, *part, cursor, range.end) : nullptr) {
      content.copy(cursor, part_offset(placed->start));
      content.child();
      cursor = element_end_of(*placed);
      const ElementEdits *child_edits = edits_of(child);
      if (child_edits && child_edits->tail_set)
        cursor = content.set_run(cursor, range.end, child_edits->tail);
      continue;
    }
    // New: after the run of text where it goes (with text, the layout is
    // mixed; without, the runs are blank and the place is of no account).
    if (cursor < range.end) {
      gsize end = scan::run_end(doc->source, cursor, range.end);
      content.copy(cursor, end);
      cursor = end;
    }
    content.child();
  }
  content.copy(cursor, range.end);
  GString *mini = content.finish();
  if (content.failed()) return;  // unwritable: the write says so
  // References to the DTD's entities need its declarations.
  GString *data = g_string_new(nullptr);
  gsize doctype_end = 0;
  gsize doctype = G_MAXSIZE;
  if (std::memchr(mini->str, '&', mini->len)) doctype = prolog_doctype(doc, doc->root_start, &doctype_end);
  // The DOCTYPE alone: the content is UTF-8, whatever a declaration says.
  if (doctype != G_MAXSIZE)
    g_string_append_len(data, doc->source + doctype, static_cast<gssize>(doctype_end - doctype));
  g_string_append_len(data, mini->str, static_cast<gssize>(mini->len));
  auto flags = static_cast<DendrelParseFlags>(DENDREL_PARSE_NO_NS | DENDREL_PARSE_ONE_THREAD |
                                              (doc->text_runs ? DENDREL_PARSE_TEXT_RUNS : 0));
  DendrelNode *read = dendrel_parse_data(data->str, static_cast<gssize>(data->len), flags, nullptr);
  g_string_free(data, TRUE);
  if (!read) return;
  if (!same(read->text, node->text)) {
    // The fingerprint holds the text's as one term: the new text is seen
    // as what the runs give, not as a text set.
    guint64 before = text_fingerprint(node);
    g_free(node->text);
    node->text = read->text;
    read->text = nullptr;
    doc->stamps[part_number(*part)] ^= (before ^ text_fingerprint(node)) & kFingerprintMask;
  }
  dendrel_free_tree(read);
}

}  // namespace dendrel::tree

extern "C" {

void dendrel_set_leading_text(DendrelNode *node, const char *text) noexcept {
  using namespace dendrel::tree;
  const FaithfulPart *part = node ? content_part(node) : nullptr;
  if (!part || (part->end & kEntityChildren)) return;
  const char *now = dendrel_get_leading_text(node);
  if (same(now, text ? text : "")) return;
  bool stays_blank = blank(now) && blank(text ? text : "");
  ElementEdits *edits = edits_for(node);
  replace(&edits->leading, &edits->leading_set, text);
  if (!stays_blank) refresh_text(node);
}

void dendrel_set_tail(DendrelNode *node, const char *text) noexcept {
  using namespace dendrel::tree;
  const FaithfulPart *part = node ? content_part(node) : nullptr;
  const FaithfulPart *parent = part ? tail_parent(node, *part) : nullptr;
  if (!parent || (parent->end & kEntityChildren)) return;
  const char *now = dendrel_get_tail(node);
  if (same(now, text ? text : "")) return;
  bool stays_blank = blank(now) && blank(text ? text : "");
  ElementEdits *edits = edits_for(node);
  replace(&edits->tail, &edits->tail_set, text);
  if (!stays_blank) refresh_text(node->parent);
}

}  // extern "C"
