// The character data of a faithful tree where it stands among the
// children: dendrel_get_leading_text() and dendrel_get_tail(), decoded
// from the source as the document means it.
#include <cstring>

#include "tree/faithful.h"
#include "tree/faithful_declarations.h"
#include "tree/faithful_edits.h"
#include "tree/faithful_runs.h"

namespace {

using dendrel::tree::FaithfulDoc;
using dendrel::tree::FaithfulPart;

// Just past the start tag at `at`, whose quotes may hold '>'.
gsize tag_end(const char *s, gsize at) noexcept {
  for (gsize p = at + 1;; ++p) {
    if (s[p] == '>') return p + 1;
    if (s[p] == '"' || s[p] == '\'') p = static_cast<gsize>(std::strchr(s + p + 1, s[p]) - s);
  }
}

gsize after(const char *s, gsize at, const char *what) noexcept {
  return static_cast<gsize>(std::strstr(s + at, what) - s) + std::strlen(what);
}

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
        for (const char *q = p + 9; q < close; ++q) {
          if (*q == '\r') {
            g_string_append_c(out, '\n');
            if (q + 1 < close && q[1] == '\n') ++q;
          } else {
            g_string_append_c(out, *q);
          }
        }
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

// The end of the character data from `from`: the next start or end tag.
gsize run_end(const char *s, gsize from, gsize limit) noexcept {
  gsize p = from;
  while (p < limit) {
    const void *found = std::memchr(s + p, '<', limit - p);
    if (!found) return limit;
    p = static_cast<gsize>(static_cast<const char *>(found) - s);
    if (std::strncmp(s + p, "<!--", 4) == 0)
      p = after(s, p, "-->");
    else if (std::strncmp(s + p, "<![CDATA[", 9) == 0)
      p = after(s, p, "]]>");
    else if (s[p + 1] == '?')
      p = after(s, p, "?>");
    else
      return p;
  }
  return limit;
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

gsize element_end(const FaithfulDoc *doc, const FaithfulPart &part) noexcept {
  gsize end = dendrel::tree::part_offset(part.end);
  if (part.end & dendrel::tree::kEmptyTag) return end;
  return static_cast<gsize>(std::strchr(doc->source + end, '>') - doc->source) + 1;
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
  gsize from = tag_end(doc->source, dendrel::tree::part_offset(part->start));
  gsize limit = dendrel::tree::part_offset(part->end);
  return run_text(doc, from, run_end(doc->source, from, limit));
}

extern "C" const char *dendrel_get_tail(const DendrelNode *node) noexcept {
  if (!node) return nullptr;
  const FaithfulPart *part = dendrel::tree::source_part(node, nullptr);
  if (!part) return nullptr;
  const FaithfulPart *parent = node->parent ? dendrel::tree::source_part(node->parent, dendrel::tree::part_doc(*part)) : nullptr;
  // Only where it was read: below the parent it was read below.
  if (!parent || ((part->end | parent->end) & dendrel::tree::kFromEntity) ||
      dendrel::tree::part_depth(*part) != dendrel::tree::part_depth(*parent) + 1 ||
      dendrel::tree::part_offset(part->start) <= dendrel::tree::part_offset(parent->start) ||
      dendrel::tree::part_offset(part->start) >= dendrel::tree::part_offset(parent->end))
    return "";
  const dendrel::tree::ElementEdits *edits = dendrel::tree::edits_of(node);
  if (edits && edits->tail_set) return edits->tail;
  FaithfulDoc *doc = dendrel::tree::part_doc(*part);
  gsize from = element_end(doc, *part);
  return run_text(doc, from, run_end(doc->source, from, dendrel::tree::part_offset(parent->end)));
}
