// The forms of text and attribute values in the checked writer: which
// line of a text is a CDATA section, which character a reference, and what
// no form can give back.
#include "write/text_forms.h"

namespace dendrel::write {
namespace {

// "&#x%x;", as the escaping of dendrel_get_xml() writes its references.
void append_reference(TextBuffer &out, gunichar code) noexcept {
  char reference[16];
  int n = g_snprintf(reference, sizeof reference, "&#x%x;", code);
  out.append(reference, static_cast<gsize>(n));
}

// Copies [p, end) of a text as it is, checking its characters.
Fault append_raw(TextBuffer &out, const unsigned char *p, const unsigned char *end) noexcept {
  Fault fault;
  const unsigned char *run = p;
  while (p < end) {
    if (*p >= 0x80) {
      gunichar code = 0;
      unsigned n = check_above_ascii(p, &code, &fault);
      if (!n) return fault;
      p += n;
    } else if (is_excluded_control(*p)) {
      fault.kind = Fault::excluded;
      fault.code = *p;
      return fault;
    } else {
      ++p;
    }
  }
  out.append(reinterpret_cast<const char *>(run), static_cast<gsize>(end - run));
  return fault;
}

// The blanks that the reader trims from each piece of text: a line feed
// apart, since it ends the line.
inline bool is_line_blank(unsigned char byte) noexcept {
  return byte == ' ' || byte == '\t' || byte == '\r';
}

// The line of a text around p, and the first and last of its characters
// that are not blank (begin == end for a blank line).
struct Line {
  const unsigned char *begin, *end;  // without its line feed
  const unsigned char *first, *last;
};

Line line_around(const unsigned char *start, const unsigned char *p,
                 const unsigned char *end) noexcept {
  Line line{p, p, nullptr, nullptr};
  while (line.begin > start && line.begin[-1] != '\n') --line.begin;
  line.end =
      static_cast<const unsigned char *>(std::memchr(p, '\n', static_cast<gsize>(end - p)));
  if (!line.end) line.end = end;
  line.first = line.begin;
  while (line.first < line.end && is_line_blank(*line.first)) ++line.first;
  line.last = line.end;
  while (line.last > line.first && is_line_blank(line.last[-1])) --line.last;
  if (line.last > line.first) --line.last;
  return line;
}

// The fault that keeps a line with & or < beside other characters out of
// one CDATA section: a carriage return between its characters, which a
// parser turns into a line feed there, or a ']' after its first character,
// where expat would start a piece. Blanks at the ends of the line are
// trimmed by the reader in any form. Fault::none when the line can be one.
Fault::Kind cdata_fault(const Line &line) noexcept {
  for (const unsigned char *p = line.first; p <= line.last; ++p) {
    if (*p == '\r') return Fault::carriage_return;
    if (*p == ']' && p > line.first) return Fault::cut_line;
  }
  return Fault::none;
}

}  // namespace

// Text for the default text model, where every reference, CDATA section
// and ']' inside one cuts a piece of its own and each piece is trimmed: a
// line that holds & or < beside other characters is a CDATA section, a line
// whose only character is one of them holds its reference, all else is
// copied. A carriage return among the blanks at a line's ends is a
// reference, which the reader drops with them. What no form gives back
// whole is refused (Fault::carriage_return, Fault::cut_line).
// With whole_runs the text is meant for a reader of whole text runs, where
// references cut nothing: & and < are then references wherever they stand,
// so are the > that ends "]]>" and a carriage return, which a parser would
// turn into a line feed.
//
// append_text_rest goes on from p, the first byte of text that is not
// copied as it is; append_text copies the plain head inline, which is all
// that most texts are.
Fault append_text_rest(TextBuffer &out, const unsigned char *start, const unsigned char *p,
                       const unsigned char *end, bool whole_runs) noexcept {
  Fault fault;
  for (;; p = copy_text_run(out, p, end)) {
    if (p == end) break;
    unsigned char byte = *p;
    if (byte >= 0x80) {
      gunichar code = 0;
      unsigned n = check_above_ascii(p, &code, &fault);
      if (!n) return fault;
      out.append(reinterpret_cast<const char *>(p), n);
      p += n;
      continue;
    }
    if (byte == '\r' && !whole_runs) {
      // The whole run of blanks around it at once, so that a run of many
      // is looked at once: between two characters of its line it would
      // cut the line in two.
      const unsigned char *from = p, *to = p;
      while (from > start && is_line_blank(from[-1])) --from;
      while (to < end && is_line_blank(*to)) ++to;
      if (from > start && from[-1] != '\n' && to < end && *to != '\n')
        return fault_at(Fault::carriage_return, start, p);
      for (; p < to; ++p) {
        if (*p == '\r')
          out.append_literal("&#xd;");
        else
          out.append(static_cast<char>(*p));
      }
      continue;
    }
    if ((byte == '&' || byte == '<') && !whole_runs) {
      // The first & or < of its line: the line before it was copied byte
      // for byte but for carriage returns, and the rest goes in one form.
      Line line = line_around(start, p, end);
      if (line.first != p || line.last != p) {
        Fault::Kind kind = cdata_fault(line);
        if (kind != Fault::none) return fault_at(kind, start, p);
        gsize written = static_cast<gsize>(p - line.begin);
        for (const unsigned char *q = line.begin; q < p; ++q) written += *q == '\r' ? 4 : 0;
        out.truncate(out.size() - written);
        out.append_literal("<![CDATA[");
        out.append(reinterpret_cast<const char *>(line.begin), static_cast<gsize>(p - line.begin));
        fault = append_raw(out, p, line.end);
        if (fault.kind != Fault::none) return fault;
        out.append_literal("]]>");
        p = line.end;
        continue;
      }
    }
    if (byte == '&') {
      out.append_literal("&amp;");
    } else if (byte == '<') {
      out.append_literal("&lt;");
    } else if (byte == '>') {
      if (p - start >= 2 && p[-1] == ']' && p[-2] == ']') {
        if (!whole_runs) return fault_at(Fault::cut_line, start, p);
        out.append_literal("&gt;");
      } else {
        out.append('>');
      }
    } else if (byte == '\r') {
      out.append_literal("&#xd;");
    } else if (byte == 0x7f) {
      out.append('\x7f');  // DEL is a character of XML 1.0
    } else {
      fault.kind = Fault::excluded;
      fault.code = byte;
      return fault;
    }
    ++p;
  }
  return fault;
}

Fault append_value_rest(TextBuffer &out, const unsigned char *p) noexcept {
  Fault fault;
  for (;; p = copy_plain(out, p, kValuePlain)) {
    unsigned char byte = *p;
    if (!byte) break;
    switch (byte) {
      case '&': out.append_literal("&amp;"); break;
      case '<': out.append_literal("&lt;"); break;
      case '>': out.append_literal("&gt;"); break;
      case '\'': out.append_literal("&apos;"); break;
      case '"': out.append_literal("&quot;"); break;
      default:
        if (byte >= 0x80) {
          gunichar code = 0;
          unsigned n = check_above_ascii(p, &code, &fault);
          if (!n) return fault;
          // The C1 controls but NEL are references, as GLib writes them.
          if (code > 0x9f || code == 0x85)
            out.append(reinterpret_cast<const char *>(p), n);
          else
            append_reference(out, code);
          p += n;
          continue;
        }
        if (is_excluded_control(byte)) {
          fault.kind = Fault::excluded;
          fault.code = byte;
          return fault;
        }
        append_reference(out, byte);  // tab, line feed, carriage return, DEL
    }
    ++p;
  }
  return fault;
}

}  // namespace dendrel::write
