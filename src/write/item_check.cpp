/*
 * Judges one added comment or processing instruction and returns a constant phrase for the first
 * rule it breaks, or null. The text is scanned first for characters that fail in either kind. A
 * comment is then judged by its dashes alone, while an instruction goes on to its target and then
 * to the "?>" and leading white space in its text.
 */
#include "write/item_check.h"

#include <cstring>

#include "common/strings.h"
#include "write/xml_chars.h"

namespace dendrel::write {

const char *item_fault(const tree::AddedMisc &item, NameChecker &names, bool namespaces) noexcept {
  bool comment = item.kind == DENDREL_MISC_COMMENT;
  const char *text = item.text ? item.text : "";
  for (const auto *p = reinterpret_cast<const unsigned char *>(text); *p;) {
    if (*p == '\r') return "holds a carriage return, which is read back as a line feed";
    if (is_excluded_control(*p)) return "holds a character that XML excludes";
    if (*p < 0x80) {
      ++p;
      continue;
    }
    gunichar code = 0;
    Fault fault;
    unsigned n = check_above_ascii(p, &code, &fault);
    if (!n)
      return fault.kind == Fault::utf8 ? "is not valid UTF-8" : "holds a character that XML excludes";
    p += n;
  }
  if (comment) {
    if (std::strstr(text, "--")) return "holds \"--\"";
    // The closing "-->" would follow directly, so "a-" would end in "--->", which XML forbids,
    // while "a-b" passes.
    if (*text && text[std::strlen(text) - 1] == '-') return "ends in \"-\"";
    return nullptr;
  }
  const char *target = item.target ? item.target : "";
  gsize length = 0;
  gssize colon = -1;
  if (!names.check(target, !namespaces, &length, &colon) || length != std::strlen(target))
    return namespaces ? "has a target that is no XML name without a colon"
                      : "has a target that is no XML name";
  if (g_ascii_strcasecmp(target, "xml") == 0) return "has the reserved target \"xml\"";
  if (std::strstr(text, "?>")) return "holds \"?>\"";
  if (common::is_xml_space(*text)) return "begins with white space, which a parser drops";
  return nullptr;
}

}  // namespace dendrel::write
