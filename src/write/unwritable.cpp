// Messages of the checked writer: the path of the node and quoted strings.
#include "write/unwritable.h"

#include <cstdarg>
#include <cstring>

#include "common/stack.h"
#include "common/strings.h"
#include "write/name_checker.h"
#include "write/xml_chars.h"

namespace dendrel::write {
namespace {

// A null or empty name is turned down before the checker sees it. The length and colon it reports
// are not needed here.
bool usable_in_path(const char *name, NameChecker &names) noexcept {
  gsize length = 0;
  gssize colon = -1;
  return name && name[0] && names.check(name, true, &length, &colon);
}

// One step: the name, with its place among the siblings of that name when
// there are several; *[N] (its place among all siblings) for a name that
// could not be shown as one.
void append_step(GString *path, const DendrelNode *node, bool is_top, NameChecker &names) noexcept {
  g_string_append_c(path, '/');
  bool named = usable_in_path(node->name, names);
  // The top gets no place among siblings, even when it has a parent.
  if (is_top || !node->parent) {
    g_string_append(path, named ? node->name : "*");
    return;
  }
  guint index = 0, position = 0, same = 0, same_position = 0;
  // One pass finds both places, counted from 1. For the second a among the children a, b, a,
  // position is 3, same_position 2 and same 2, so the step is "a[2]"; b stands alone and stays
  // "b".
  for (const GList *link = node->parent->children; link; link = link->next) {
    auto *sibling = static_cast<const DendrelNode *>(link->data);
    ++index;
    if (named && sibling && sibling->name && std::strcmp(sibling->name, node->name) == 0) ++same;
    if (sibling == node) {
      position = index;
      same_position = same;
    }
  }
  if (!named) {
    g_string_append_printf(path, "*[%u]", position);
    return;
  }
  g_string_append(path, node->name);
  if (same > 1) g_string_append_printf(path, "[%u]", same_position);
}

}  // namespace

char *quote_bytes(const char *string, gsize length) noexcept {
  GString *quoted = g_string_new("\"");
  auto p = reinterpret_cast<const unsigned char *>(string);
  for (gsize i = 0; i < length;) {
    unsigned char byte = p[i];
    if (byte >= 0x80) {
      gunichar code = 0;
      unsigned n = decode_utf8(p + i, &code);
      // The sequence may run past length when the caller's range cuts a character. With length 1
      // on the bytes c3 a9, n is 2, so the lead byte falls through and is written as \xc3.
      if (n && i + n <= length) {
        g_string_append_len(quoted, string + i, n);
        i += n;
        continue;
      }
    }
    // A byte of 0x80 or more gets here only when it starts no whole character within the range.
    if (byte < 0x20 || byte == 0x7f || byte >= 0x80)
      g_string_append_printf(quoted, "\\x%02x", byte);
    else if (byte == '"' || byte == '\\')
      g_string_append_printf(quoted, "\\%c", byte);
    else
      g_string_append_c(quoted, static_cast<char>(byte));
    ++i;
  }
  g_string_append_c(quoted, '"');
  return g_string_free(quoted, FALSE);
}

char *quote(const char *string) noexcept { return quote_bytes(string, std::strlen(string)); }

void set_unwritable(GError **error, const DendrelNode *top, const DendrelNode *node,
                    const char *format, ...) noexcept {
  if (!error) return;
  common::Stack<const DendrelNode *> chain;
  // Pushed from node upwards and popped in reverse, so the path reads from top down. The walk ends
  // after top, or at a node without a parent.
  for (const DendrelNode *up = node; up; up = up == top ? nullptr : up->parent) chain.push(up);
  NameChecker names;
  GString *path = g_string_new(nullptr);
  while (!chain.empty()) {
    const DendrelNode *step = chain.pop();
    append_step(path, step, step == top, names);
  }
  va_list arguments;
  va_start(arguments, format);
  char *what = g_strdup_vprintf(format, arguments);
  va_end(arguments);
  // The finished description goes in through %s, so a percent sign in a name or quoted string is
  // not taken for a format.
  g_set_error(error, DENDREL_ERROR, DENDREL_ERROR_UNWRITABLE, "%s: %s", path->str, what);
  g_free(what);
  g_string_free(path, TRUE);
}

}  // namespace dendrel::write
