// The character data of a faithful tree where it stands among the
// children: dendrel_get_leading_text() and dendrel_get_tail(), decoded
// from the source as the document means it.
#include <cstring>

#include "tree/faithful.h"
#include "tree/faithful_declarations.h"
#include "tree/faithful_edits.h"
#include "tree/faithful_runs.h"
#include "tree/faithful_scan.h"

namespace {

using dendrel::tree::FaithfulDoc;
using dendrel::tree::FaithfulPart;
namespace scan = dendrel::tree::scan;

// Appends the character data of [p, end) as a parser reports it: line ends
// as line feeds, references resolved (internal entities through their
// replacement text), CDATA sections' content, comments and processing
// instructions left out, and so are tags met inside an entity's text.
void decode(const FaithfulDoc *doc, const char *p, const char *end, GString *out,
            int depth) noexcept {
  while (p < end) {
    char c = *p;
    if (c == '\r') {
      g_string_append_c(out, '\n');
      p += (p + 1 < end && p[1] == '\n') ? 2 : 1;
    } else if (c == '<') {
      if (std::strncmp(p, "<![CDATA[", 9) == 0) {
        const char *close = std::strstr(p + 9, "]]>");
        scan::append_normalized(out, p + 9, close);
        p = close + 3;
      } else {
        const char *close = std::strncmp(p, "<!--", 4) == 0 ? std::strstr(p, "-->") + 2
                            : p[1] == '?'                    ? std::strstr(p, "?>") + 1
                                                             : std::strchr(p, '>');
        p = close && close < end ? close + 1 : end;
      }
    } else if (c == '&') {
      const char *semicolon = static_cast<const char *>(std::memchr(p, ';', end - p));
      if (!semicolon) return;
      const char *name = p + 1;
      gsize length = static_cast<gsize>(semicolon - name);
      p = semicolon + 1;
      if (length > 1 && name[0] == '#') {
        g_string_append_unichar(out, name[1] == 'x' ? g_ascii_strtoull(name + 2, nullptr, 16)
                                                    : g_ascii_strtoull(name + 1, nullptr, 10));
        continue;
      }
      static const char *const kNames[] = {"lt", "gt", "amp", "apos", "quot"};
      static const char kChars[] = "<>&'\"";
      bool predefined = false;
      for (int i = 0; i < 5; ++i)
        if (std::strlen(kNames[i]) == length && std::memcmp(kNames[i], name, length) == 0) {
          g_string_append_c(out, kChars[i]);
          predefined = true;
        }
      if (predefined || !doc->entities || depth > 8) continue;
      char *key = g_strndup(name, length);
      auto *text = static_cast<const char *>(g_hash_table_lookup(doc->entities, key));
      g_free(key);
      // An entity never loaded (external) gives nothing, as in the tree.
      if (text) decode(doc, text, text + std::strlen(text), out, depth + 1);
    } else {
      g_string_append_c(out, c);
      ++p;
    }
  }
}

// The decoded run [from, to) of doc, kept in the document for its life.
const char *run_text(FaithfulDoc *doc, gsize from, gsize to) noexcept {
  dendrel::tree::read_declarations(doc, doc->root_start);
  std::lock_guard<std::mutex> hold(doc->lock);
  if (!doc->texts) doc->texts = g_hash_table_new_full(g_int64_hash, g_int64_equal, g_free, g_free);
  gint64 key = static_cast<gint64>(from);
  auto *text = static_cast<const char *>(g_hash_table_lookup(doc->texts, &key));
  if (!text) {
    GString *out = g_string_new(nullptr);
    decode(doc, doc->source + from, doc->source + to, out, 0);
    text = out->str;
    g_hash_table_insert(doc->texts, g_memdup2(&key, sizeof key), g_string_free(out, FALSE));
  }
  return text;
}

}  // namespace

extern "C" const char *dendrel_get_leading_text(const DendrelNode *node) noexcept {
  if (!node) return nullptr;
  const FaithfulPart *part = dendrel::tree::source_part(node, nullptr);
  if (!part) return nullptr;
  if (part->end & dendrel::tree::kFromEntity) return "";
  const dendrel::tree::ElementEdits *edits = dendrel::tree::edits_of(node);
  if (edits && edits->leading_set) return edits->leading;
  if (part->end & dendrel::tree::kEmptyTag) return "";
  FaithfulDoc *doc = dendrel::tree::part_doc(*part);
  gsize from = scan::start_tag_end(doc->source, dendrel::tree::part_offset(part->start));
  gsize limit = dendrel::tree::part_offset(part->end);
  return run_text(doc, from, scan::run_end(doc->source, from, limit));
}

extern "C" const char *dendrel_get_tail(const DendrelNode *node) noexcept {
  if (!node) return nullptr;
  const FaithfulPart *part = dendrel::tree::source_part(node, nullptr);
  if (!part) return nullptr;
  // Only where it was read: below the parent it was read below.
  const FaithfulPart *parent = dendrel::tree::tail_parent(node, *part);
  if (!parent) return "";
  const dendrel::tree::ElementEdits *edits = dendrel::tree::edits_of(node);
  if (edits && edits->tail_set) return edits->tail;
  FaithfulDoc *doc = dendrel::tree::part_doc(*part);
  gsize from = dendrel::tree::element_end_of(*part);
  return run_text(doc, from, scan::run_end(doc->source, from, dendrel::tree::part_offset(parent->end)));
}
