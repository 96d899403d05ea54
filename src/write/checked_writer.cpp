// The checked writer: the library's layout, made to read back as the tree.
//
// One pass writes and checks at once, so that a tree that can be written
// costs about what dendrel_get_xml() costs. Only a subtree with attributes in
// a namespace needs to know its prefixes before the top's start tag is out;
// the first such attribute stops the pass, the prefixes are chosen in a walk
// of their own and the pass starts again. Iterative throughout: the height of
// a tree costs heap, not call stack.
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/stack.h"
#include "common/strings.h"
#include "write/faithful_writer.h"
#include "write/namespace_scope.h"
#include "write/text_buffer.h"
#include "write/unwritable.h"
#include "write/write_internal.h"
#include "write/xml_chars.h"

namespace dendrel::write {
namespace {

enum class Outcome { written, unwritable, needs_prefixes };

// The default namespace in scope of the text written so far: null for none
// declared, "" after xmlns="". of_element tells a namespace that an element
// is in, which an element without one below must undeclare, from one that
// an xmlns attribute of an element without a namespace put in scope (a
// plain-mode tree's own declaration, kept as it is).
struct Scope {
  const char *uri = nullptr;
  bool of_element = false;
};

// Bytes that text and attribute values copy unchanged; everything else
// takes the slow path of its scan.
constexpr std::array<bool, 256> make_text_plain() {
  std::array<bool, 256> table{};
  for (unsigned c = 0x20; c < 0x80; ++c) table[c] = true;
  table['&'] = table['<'] = table['>'] = false;
  table['\t'] = table['\n'] = true;
  return table;
}
constexpr std::array<bool, 256> make_value_plain() {
  std::array<bool, 256> table{};
  for (unsigned c = 0x20; c < 0x7f; ++c) table[c] = true;
  for (unsigned char c : {'&', '<', '>', '\'', '"'}) table[c] = false;
  return table;
}
// The ASCII bytes of NCNames: those that a name is copied through without
// a look at its classes, and those that may begin one (all of them but
// digits, '-' and '.').
constexpr std::array<bool, 256> make_ncname_bytes(bool start) {
  std::array<bool, 256> table{};
  for (unsigned c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (unsigned c = 'A'; c <= 'Z'; ++c) table[c] = true;
  table['_'] = true;
  if (start) return table;
  for (unsigned c = '0'; c <= '9'; ++c) table[c] = true;
  table['-'] = table['.'] = true;
  return table;
}
constexpr std::array<bool, 256> kNCNameBytes = make_ncname_bytes(false);
constexpr std::array<bool, 256> kNCNameStartBytes = make_ncname_bytes(true);
constexpr std::array<bool, 256> kTextPlain = make_text_plain();
constexpr std::array<bool, 256> kValuePlain = make_value_plain();

// Copies the bytes from p on that table marks plain and returns the first
// one it does not (the NUL at the latest). The first block is copied while
// it is scanned, which is all that most names and values need; a longer
// run is scanned first and copied in one piece, as the escaping of
// dendrel_get_xml() does.
[[gnu::always_inline]] inline const unsigned char *copy_plain(
    TextBuffer &out, const unsigned char *p, const std::array<bool, 256> &table) noexcept {
  constexpr gsize kBlock = 16;
  char *to = out.room(kBlock);
  for (gsize i = 0; i < kBlock; ++i) {
    unsigned char byte = p[i];
    if (!table[byte]) {
      out.commit(to + i);
      return p + i;
    }
    to[i] = static_cast<char>(byte);
  }
  out.commit(to + kBlock);
  const unsigned char *run = p + kBlock, *end = run;
  while (table[*end]) ++end;
  out.append(reinterpret_cast<const char *>(run), static_cast<gsize>(end - run));
  return end;
}

#if defined(__SSE2__)
// The bytes of x that a text does not copy as they are, as a bit mask: the
// controls but tab and line feed, everything from 0x80 on (both below 0x20
// as signed bytes), & and < and > (the last two alike once bit 1 is set).
inline unsigned text_stops(__m128i x) noexcept {
  __m128i controls = _mm_cmplt_epi8(x, _mm_set1_epi8(0x20));
  __m128i kept =
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n')));
  __m128i markup =
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('&')),
                   _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(2)), _mm_set1_epi8('>')));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(kept, controls), markup)));
}

template <typename Word>
inline Word load_word(const unsigned char *p) noexcept {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
#endif

// The first byte of [p, end) that kTextPlain does not mark plain, or end,
// which is the NUL that ends the text. Texts are the long strings of most
// documents: with SSE2 they are judged 16 bytes at a time, a shorter one in
// one look at two overlapping halves, never reading outside [p, end); the
// byte loop alone, which remains without SSE2, is slower
// (bench/results/choices.md).
inline const unsigned char *find_text_stop(const unsigned char *p,
                                           const unsigned char *end) noexcept {
#if defined(__SSE2__)
  auto n = static_cast<gsize>(end - p);
  if (n >= 16) {
    for (const unsigned char *q = p;;) {
      // The last look may go back over bytes found plain already.
      const unsigned char *at = end - q >= 16 ? q : end - 16;
      unsigned stops = text_stops(_mm_loadu_si128(reinterpret_cast<const __m128i *>(at)));
      if (stops) return at + __builtin_ctz(stops);
      q = at + 16;
      if (q == end) return end;
    }
  }
  if (n >= 8) {
    __m128i halves = _mm_set_epi64x(static_cast<long long>(load_word<guint64>(end - 8)),
                                    static_cast<long long>(load_word<guint64>(p)));
    unsigned stops = text_stops(halves);
    if (!stops) return end;
    auto i = static_cast<unsigned>(__builtin_ctz(stops));
    return i < 8 ? p + i : end - 16 + i;
  }
  if (n >= 4) {
    __m128i halves = _mm_set_epi32(0, 0, static_cast<int>(load_word<guint32>(end - 4)),
                                   static_cast<int>(load_word<guint32>(p)));
    unsigned stops = text_stops(halves) & 0xff;
    if (!stops) return end;
    auto i = static_cast<unsigned>(__builtin_ctz(stops));
    return i < 4 ? p + i : end - 8 + i;
  }
#endif
  while (kTextPlain[*p]) ++p;  // the NUL at end stops it
  return p;
}

// Copies the plain bytes of a text from p on and returns the first byte
// that is not plain, or end.
inline const unsigned char *copy_text_run(TextBuffer &out, const unsigned char *p,
                                          const unsigned char *end) noexcept {
  const unsigned char *stop = find_text_stop(p, end);
  out.append(reinterpret_cast<const char *>(p), static_cast<gsize>(stop - p));
  return stop;
}

// What is wrong with a string, if anything. The last two are texts that
// the default text model would read back cut into pieces: a carriage
// return (a blank piece of its own, or a line feed), and a line with & or
// < that no CDATA section holds whole, since expat starts a piece at every
// ']' of one; "]]>" outside a CDATA section is a reference that cuts too.
struct Fault {
  enum Kind { none, utf8, excluded, carriage_return, cut_line } kind = none;
  gunichar code = 0;
  gsize line = 0;  // 1-based, for the last two
};

char *describe(const Fault &fault) noexcept {
  switch (fault.kind) {
    case Fault::utf8: return g_strdup("is not valid UTF-8");
    case Fault::carriage_return:
      return g_strdup_printf(
          "holds a carriage return on line %" G_GSIZE_FORMAT
          ", which the default text model does not read back",
          fault.line);
    case Fault::cut_line:
      return g_strdup_printf("holds \"]]>\", or ']' beside '&' or '<', on line %" G_GSIZE_FORMAT
                             ", which the default text model reads back in pieces",
                             fault.line);
    default: return g_strdup_printf("holds U+%04X, which XML excludes", fault.code);
  }
}

// A fault of kind at p in the text that begins at start, with its line.
Fault fault_at(Fault::Kind kind, const unsigned char *start, const unsigned char *p) noexcept {
  Fault fault;
  fault.kind = kind;
  fault.line = 1;
  for (const unsigned char *q = start; q < p; ++q) fault.line += *q == '\n';
  return fault;
}

// "&#x%x;", as the escaping of dendrel_get_xml() writes its references.
void append_reference(TextBuffer &out, gunichar code) noexcept {
  char reference[16];
  int n = g_snprintf(reference, sizeof reference, "&#x%x;", code);
  out.append(reference, static_cast<gsize>(n));
}

// Checks the character at p (0x80 or more) and returns its length; 0 with
// *fault set when it is none XML allows.
unsigned check_above_ascii(const unsigned char *p, gunichar *code, Fault *fault) noexcept {
  unsigned n = decode_utf8(p, code);
  if (!n) {
    fault->kind = Fault::utf8;
    return 0;
  }
  if (!is_xml_char_above_ascii(*code)) {
    fault->kind = Fault::excluded;
    fault->code = *code;
    return 0;
  }
  return n;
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

[[gnu::always_inline]] inline Fault append_text(TextBuffer &out, const char *text,
                                                bool whole_runs) noexcept {
  auto start = reinterpret_cast<const unsigned char *>(text);
  const unsigned char *end = start + std::strlen(text);
  const unsigned char *p = copy_text_run(out, start, end);
  if (p == end) return Fault{};
  return append_text_rest(out, start, p, end, whole_runs);
}

// Attribute values escape as dendrel_get_xml() does, and tab, line feed and
// carriage return become references: a parser would turn them into spaces.
// As with text, the rest after a plain head goes out of line.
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

[[gnu::always_inline]] inline Fault append_value(TextBuffer &out, const char *value) noexcept {
  const unsigned char *p =
      copy_plain(out, reinterpret_cast<const unsigned char *>(value), kValuePlain);
  if (!*p) return Fault{};
  return append_value_rest(out, p);
}

// One attribute as it is written: its prefix (empty for none) and local
// part, for finding two that would be written with one name.
struct WrittenName {
  gsize length;  // of the whole name as written
  const char *prefix;
  gsize prefix_length;
  const char *local;
  gsize local_length;
  const char *name;  // the attribute's own name, for the message
};

// A name that is written as it is stands whole in local: "xml:lang" and
// the XML namespace's "lang" are one name all the same.
gsize written_length(const WrittenName &name) noexcept {
  return name.prefix_length ? name.prefix_length + 1 + name.local_length : name.local_length;
}
char written_byte(const WrittenName &name, gsize i) noexcept {
  if (!name.prefix_length) return name.local[i];
  if (i < name.prefix_length) return name.prefix[i];
  return i == name.prefix_length ? ':' : name.local[i - name.prefix_length - 1];
}
bool same_written_name(const WrittenName &a, const WrittenName &b) noexcept {
  gsize length = a.length;
  if (length != b.length) return false;
  if (!a.prefix_length && !b.prefix_length)
    return a.local[0] == b.local[0] && std::memcmp(a.local, b.local, length) == 0;
  for (gsize i = 0; i < length; ++i)
    if (written_byte(a, i) != written_byte(b, i)) return false;
  return true;
}

class Writer {
 public:
  Writer(DendrelWriteFlags flags, int indent, Prefixes *prefixes, GError **error) noexcept
      : compact_(flags & DENDREL_WRITE_COMPACT),
        self_close_(flags & DENDREL_WRITE_SELF_CLOSE),
        declaration_(flags & DENDREL_WRITE_DECLARATION),
        whole_runs_(flags & DENDREL_WRITE_TEXT_RUNS),
        unit_(indent < 0 ? '\t' : ' '),
        width_(indent < 0 ? 1 : static_cast<gsize>(indent)),
        prefixes_(prefixes),
        error_(error) {}
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;
  ~Writer() { g_free(names_); }

  Outcome write(const DendrelNode *top) noexcept;
  char *release(gsize *length) noexcept { return out_.release(length); }

 private:
  bool open_tag(const DendrelNode *node, gsize depth) noexcept;
  bool enter_scope(const DendrelNode *node, gsize depth, const char *uri, bool xml_prefix,
                   const char *xmlns) noexcept;
  [[gnu::always_inline]] inline bool append_name(const char *name, bool with_colon,
                                                 gsize *length) noexcept;
  bool append_checked_name(const char *name, bool with_colon, gsize *length) noexcept;
  bool write_attributes(const DendrelNode *node, const char **xmlns) noexcept;
  bool check_declaration(const DendrelNode *node, const char *name, const char *value) noexcept;
  const char *name_fault(const char *name) noexcept;
  bool write_declarations() noexcept;
  bool check_unique(const DendrelNode *node) noexcept;
  bool check_unique_names(const DendrelNode *node) noexcept;
  void collect_names(const DendrelNode *node) noexcept;
  bool fail_twice(const DendrelNode *node, const char *name) noexcept;
  void close_tag(const DendrelNode *node, gsize depth, gsize name_length) noexcept;
  template <gsize N>
  void line_start(gsize depth, const char (&then)[N]) noexcept;
  bool fail(const DendrelNode *node, const char *format, ...) noexcept G_GNUC_PRINTF(3, 4);
  bool fail_string(const DendrelNode *node, const char *what, const Fault &fault) noexcept;

  TextBuffer out_;
  NameChecker checker_;
  bool compact_, self_close_, declaration_, whole_runs_;
  char unit_;
  gsize width_;
  Prefixes *prefixes_;
  GError **error_;
  const DendrelNode *top_ = nullptr;
  Outcome outcome_ = Outcome::written;
  // The default namespace in scope, and the scopes it replaced, each with
  // the depth of the element that replaced it: most trees never push one.
  Scope scope_;
  struct Saved {
    gsize depth;
    Scope scope;
  };
  common::Stack<Saved> saved_;
  bool closed_ = false;           // the last start tag ended in "/>"
  gsize name_length_ = 0;         // the byte count of the last element's name
  WrittenName *names_ = nullptr;  // the current element's attributes
  gsize name_capacity_ = 0;
  gsize name_count_ = 0;
};

bool Writer::fail(const DendrelNode *node, const char *format, ...) noexcept {
  outcome_ = Outcome::unwritable;
  if (!error_) return false;
  va_list arguments;
  va_start(arguments, format);
  char *what = g_strdup_vprintf(format, arguments);
  va_end(arguments);
  set_unwritable(error_, top_, node, "%s", what);
  g_free(what);
  return false;
}

bool Writer::fail_string(const DendrelNode *node, const char *what,
                         const Fault &fault) noexcept {
  char *description = describe(fault);
  fail(node, "%s %s", what, description);
  g_free(description);
  return false;
}

constexpr char kSpaces[] = "                                                                ";

// A line feed, the indentation of depth and then the start of a tag, in
// one reservation rather than two (bench/results/choices.md).
template <gsize N>
void Writer::line_start(gsize depth, const char (&then)[N]) noexcept {
  gsize width = depth * width_;
  char *to = out_.room(width + N);
  *to++ = '\n';
  if (unit_ == ' ' && width < sizeof kSpaces)
    common::copy_short(to, kSpaces, width);
  else
    std::memset(to, unit_, width);
  to += width;
  std::memcpy(to, then, N - 1);
  out_.commit(to + N - 1);
}

bool Writer::fail_twice(const DendrelNode *node, const char *name) noexcept {
  char *quoted = quote(name);
  fail(node, "attribute %s is written twice", quoted);
  g_free(quoted);
  return false;
}

// For a few attributes all written under their own names: each pair once.
bool Writer::check_unique_names(const DendrelNode *node) noexcept {
  for (const GList *link = node->attributes->next; link; link = link->next) {
    const char *name = static_cast<const DendrelAttribute *>(link->data)->name;
    for (const GList *earlier = node->attributes; earlier != link; earlier = earlier->next) {
      const char *other = static_cast<const DendrelAttribute *>(earlier->data)->name;
      // Names are not empty: name[1] may be read.
      if (other[0] == name[0] && other[1] == name[1] && (!name[1] || std::strcmp(other, name) == 0))
        return fail_twice(node, name);
    }
  }
  return true;
}

// The attributes as write_attributes() wrote them, which all passed its
// checks: a name with a '*' has a prefix, any other is written whole.
void Writer::collect_names(const DendrelNode *node) noexcept {
  name_count_ = 0;
  for (const GList *link = node->attributes; link; link = link->next) {
    const char *name = static_cast<const DendrelAttribute *>(link->data)->name;
    WrittenName written{0, "", 0, name, 0, name};
    const char *star = std::strrchr(name, '*');
    if (!star) {
      written.local_length = std::strlen(name);
    } else {
      auto uri_length = static_cast<gsize>(star - name);
      written.prefix =
          is_xml_namespace(name, uri_length) ? "xml" : prefixes_->lookup(name, uri_length);
      written.prefix_length = std::strlen(written.prefix);
      written.local = star + 1;
      written.local_length = std::strlen(star + 1);
    }
    written.length = written_length(written);
    if (name_count_ == name_capacity_) {
      name_capacity_ = name_capacity_ ? 2 * name_capacity_ : 8;
      names_ = g_renew(WrittenName, names_, name_capacity_);
    }
    names_[name_count_++] = written;
  }
}

bool Writer::check_unique(const DendrelNode *node) noexcept {
  if (name_count_ < 2) return true;
  if (name_count_ <= 16) {
    for (gsize i = 1; i < name_count_; ++i)
      for (gsize j = 0; j < i; ++j)
        if (same_written_name(names_[i], names_[j])) return fail_twice(node, names_[i].name);
    return true;
  }
  GHashTable *seen = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr);
  bool unique = true;
  for (gsize i = 0; i < name_count_ && unique; ++i) {
    const WrittenName &name = names_[i];
    char *written = name.prefix_length
                        ? g_strdup_printf("%.*s:%.*s", static_cast<int>(name.prefix_length),
                                          name.prefix, static_cast<int>(name.local_length),
                                          name.local)
                        : g_strndup(name.local, name.local_length);
    if (!g_hash_table_add(seen, written)) {
      char *quoted = quote(name.name);
      fail(node, "attribute %s is written twice", quoted);
      g_free(quoted);
      unique = false;
    }
  }
  g_hash_table_destroy(seen);
  return unique;
}

// Copies name while it checks it: an NCName, or with qualified a QName,
// of ASCII name bytes is judged by the first byte of each part alone; any
// other goes back and takes the full check.
inline bool Writer::append_name(const char *name, bool qualified, gsize *length) noexcept {
  auto start = reinterpret_cast<const unsigned char *>(name);
  gsize before = out_.size();
  if (kNCNameStartBytes[*start]) {
    const unsigned char *end = copy_plain(out_, start, kNCNameBytes);
    if (!*end) {
      *length = static_cast<gsize>(end - start);
      return true;
    }
    if (*end == ':' && qualified && kNCNameStartBytes[end[1]]) {
      out_.append(':');
      end = copy_plain(out_, end + 1, kNCNameBytes);
      if (!*end) {
        *length = static_cast<gsize>(end - start);
        return true;
      }
    }
  }
  out_.truncate(before);
  return append_checked_name(name, qualified, length);
}

bool Writer::append_checked_name(const char *name, bool qualified, gsize *length) noexcept {
  gssize colon = -1;
  if (!(qualified ? checker_.check_qname(name, length)
                  : checker_.check(name, false, length, &colon)))
    return false;
  out_.append(name, *length);
  return true;
}

constexpr char kNotAName[] = "is not an XML name";

// Why a name written as it is was refused: an XML Name may still break the
// namespace rules, which take a colon only between two NCNames.
const char *Writer::name_fault(const char *name) noexcept {
  gsize length = 0;
  gssize colon = -1;
  if (!checker_.check(name, true, &length, &colon)) return kNotAName;
  return "is not a qualified name (one colon at most, between two names)";
}

// Writes the attributes of node; an attribute named xmlns is left to the
// caller through *xmlns, which decides whether it agrees with the element.
bool Writer::write_attributes(const DendrelNode *node, const char **xmlns) noexcept {
  gsize count = 0;
  bool prefixed = false;  // a name is written with a prefix for its URI
  for (const GList *link = node->attributes; link; link = link->next) {
    auto *attribute = static_cast<const DendrelAttribute *>(link->data);
    if (!attribute || !attribute->name || !attribute->value)
      return fail(node, "an attribute record is null or incomplete");
    const char *name = attribute->name;
    gsize length = 0;
    gssize colon = -1;
    out_.append(' ');
    if (append_name(name, true, &length)) {
      // A default declaration of the tree's own stays in its place; the
      // caller checks that it agrees with the element.
      if (length >= 5 && name[0] == 'x' && name[1] == 'm' && name[2] == 'l' && name[3] == 'n' &&
          name[4] == 's' && (length == 5 || name[5] == ':')) {
        if (!check_declaration(node, name, attribute->value)) return false;
        if (length == 5) *xmlns = attribute->value;
      }
    } else {
      const char *star = std::strrchr(name, '*');
      const char *local = star ? star + 1 : nullptr;
      gsize local_length = 0;
      if (!star || star == name || !checker_.check(local, false, &local_length, &colon)) {
        char *quoted = quote(name);
        fail(node, "attribute name %s %s", quoted, star ? kNotAName : name_fault(name));
        g_free(quoted);
        return false;
      }
      auto uri_length = static_cast<gsize>(star - name);
      const char *prefix = "xml";
      if (is_xmlns_namespace(name, uri_length)) {
        char *quoted = quote(name);
        fail(node, "attribute %s is in the namespace reserved for declarations", quoted);
        g_free(quoted);
        return false;
      }
      if (!is_xml_namespace(name, uri_length)) {
        if (!prefixes_) {
          outcome_ = Outcome::needs_prefixes;
          return false;
        }
        prefix = prefixes_->lookup(name, uri_length);
      }
      out_.append(prefix, std::strlen(prefix));
      out_.append(':');
      out_.append(local, local_length);
      prefixed = true;
    }
    out_.append_literal("=\"");
    Fault fault = append_value(out_, attribute->value);
    if (fault.kind != Fault::none) {
      char *quoted = quote(name);
      char *what = g_strdup_printf("the value of attribute %s", quoted);
      fail_string(node, what, fault);
      g_free(what);
      g_free(quoted);
      return false;
    }
    out_.append('"');
    ++count;
  }
  if (count < 2) return true;
  // Names written as they are repeat one another only as the same string;
  // the names are gathered for comparison only where a prefix or their
  // number asks for more.
  if (!prefixed && count <= 16) return check_unique_names(node);
  collect_names(node);
  return check_unique(node);
}

// A declaration that the tree holds as an attribute (xmlns or xmlns:p),
// against the namespace rules: xml is bound to its own namespace alone,
// xmlns to none, no other prefix to either of theirs, and a prefix is never
// undeclared.
bool Writer::check_declaration(const DendrelNode *node, const char *name,
                               const char *value) noexcept {
  const char *prefix = name[5] ? name + 6 : nullptr;
  gsize value_length = std::strlen(value);
  const char *wrong = nullptr;
  if (prefix && std::strcmp(prefix, "xmlns") == 0)
    wrong = "declares the prefix reserved for declarations";
  else if (prefix && std::strcmp(prefix, "xml") == 0)
    wrong = is_xml_namespace(value, value_length) ? nullptr
                                                  : "binds the prefix xml to another namespace";
  else if (is_xml_namespace(value, value_length) || is_xmlns_namespace(value, value_length))
    wrong = "binds a reserved namespace";
  else if (prefix && !value[0])
    wrong = "undeclares a prefix, which only the default namespace allows";
  if (!wrong) return true;
  char *quoted = quote(name);
  fail(node, "attribute %s %s", quoted, wrong);
  g_free(quoted);
  return false;
}

// The prefixes, all on the top: each is bound once for the whole text.
bool Writer::write_declarations() noexcept {
  for (guint i = 0; i < prefixes_->size(); ++i) {
    const Declaration &declaration = prefixes_->at(i);
    out_.append_literal(" xmlns:");
    out_.append(declaration.prefix, std::strlen(declaration.prefix));
    out_.append_literal("=\"");
    Fault fault = append_value(out_, declaration.uri);
    if (fault.kind != Fault::none) {
      char *quoted = quote(declaration.attribute);
      char *what = g_strdup_printf("the namespace URI of attribute %s", quoted);
      fail_string(declaration.node, what, fault);
      g_free(what);
      g_free(quoted);
      return false;
    }
    out_.append('"');
  }
  return true;
}

// A URI in scope is never the XML namespace, which no default declaration
// may name: the check of that is spared to every element in the namespace
// of its parent.
bool Writer::open_tag(const DendrelNode *node, gsize depth) noexcept {
  if (depth && !compact_)
    line_start(depth, "<");
  else
    out_.append('<');
  const char *name = node->name;
  if (!name || !name[0]) return fail(node, "the element has no name");
  const char *uri = node->namespace_uri;
  bool xml_prefix = false;
  if (uri) {
    if (!uri[0]) return fail(node, "the namespace URI is empty");
    gsize uri_length = std::strlen(uri);
    if (is_xmlns_namespace(uri, uri_length))
      return fail(node, "the element is in the namespace reserved for declarations");
    xml_prefix = is_xml_namespace(uri, uri_length);
  }
  gsize length = 0;
  if (xml_prefix) out_.append_literal("xml:");
  if (!append_name(name, !uri, &length)) {
    char *quoted = quote(name);
    fail(node, "name %s %s", quoted, uri ? kNotAName : name_fault(name));
    g_free(quoted);
    return false;
  }
  // A name written as it is may keep a prefix that no declaration binds
  // (a plain-mode tree of a document that was not namespace-well-formed),
  // never the one that only declarations take.
  if (!uri && length > 6 && std::strncmp(name, "xmlns:", 6) == 0) {
    char *quoted = quote(name);
    fail(node, "name %s has the prefix reserved for declarations", quoted);
    g_free(quoted);
    return false;
  }
  name_length_ = length;
  const char *xmlns = nullptr;
  if (node->attributes && !write_attributes(node, &xmlns)) return false;
  // An element outside any namespace, with no xmlns attribute and none in
  // scope, changes nothing: most trees have only such elements.
  if ((uri || xmlns || scope_.uri) && !enter_scope(node, depth, uri, xml_prefix, xmlns))
    return false;
  if (depth == 0 && prefixes_ && !write_declarations()) return false;

  closed_ = false;
  const char *text = node->text;
  if (self_close_ && !node->children && (!text || !text[0])) {
    out_.append_literal("/>");
    closed_ = true;
    return true;
  }
  out_.append('>');
  if (text) {
    Fault fault = append_text(out_, text, whole_runs_);
    if (fault.kind != Fault::none) return fail_string(node, "the text", fault);
  }
  return true;
}

// The default namespace: declared where the element's URI is not the one
// in scope, undeclared below one the writer declared.
bool Writer::enter_scope(const DendrelNode *node, gsize depth, const char *uri, bool xml_prefix,
                         const char *xmlns) noexcept {
  const Scope outer = scope_;
  bool in_scope = uri && outer.uri && std::strcmp(uri, outer.uri) == 0;
  Scope inner = outer;
  const char *declare = nullptr;
  if (uri && !xml_prefix) {
    if (xmlns && std::strcmp(xmlns, uri) != 0) {
      char *quoted = quote(xmlns);
      fail(node, "attribute xmlns=%s contradicts the element's namespace", quoted);
      g_free(quoted);
      return false;
    }
    if (!xmlns && !in_scope) declare = uri;
    inner = Scope{uri, true};
  } else {
    bool undeclare = !uri && outer.of_element && outer.uri && outer.uri[0];
    if (xmlns) {
      if (undeclare && xmlns[0]) {
        char *quoted = quote(xmlns);
        fail(node, "attribute xmlns=%s puts an element without a namespace into one", quoted);
        g_free(quoted);
        return false;
      }
      inner = Scope{xmlns, false};
    } else if (undeclare) {
      declare = "";
      inner = Scope{"", true};
    }
  }
  if (declare) {
    out_.append_literal(" xmlns=\"");
    Fault fault = append_value(out_, declare);
    if (fault.kind != Fault::none) return fail_string(node, "the namespace URI", fault);
    out_.append('"');
  }
  if (inner.uri != outer.uri || inner.of_element != outer.of_element) {
    saved_.push(Saved{depth, outer});
    scope_ = inner;
  }
  return true;
}

// Also ends the scope that the element opened, if any. The name was
// checked and measured by open_tag().
void Writer::close_tag(const DendrelNode *node, gsize depth, gsize name_length) noexcept {
  if (!saved_.empty() && saved_.top().depth == depth) scope_ = saved_.pop().scope;
  if (closed_) {
    closed_ = false;
    return;
  }
  bool own_line = node->children != nullptr && !compact_;
  if (own_line)
    line_start(depth, "</");
  else
    out_.append_literal("</");
  const char *uri = node->namespace_uri;
  if (uri && std::strcmp(uri, kXmlNamespace) == 0) out_.append_literal("xml:");
  out_.append(node->name, name_length);
  out_.append('>');
  if (own_line && depth == 0) out_.append('\n');
}

Outcome Writer::write(const DendrelNode *top) noexcept {
  top_ = top;
  if (declaration_) out_.append_literal("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  if (!open_tag(top, 0)) return outcome_;
  const gsize top_name_length = name_length_;
  // Each entry is an element whose end tag is still to come: its link and
  // the length of its name.
  struct Open {
    const GList *link;
    gsize name_length;
  };
  common::Stack<Open> open;
  const GList *link = top->children;
  while (link || !open.empty()) {
    if (!link) {
      const Open finished = open.pop();
      close_tag(static_cast<const DendrelNode *>(finished.link->data), open.size() + 1,
                finished.name_length);
      link = finished.link->next;
      continue;
    }
    auto *node = static_cast<const DendrelNode *>(link->data);
    if (!node) {
      fail(open.empty() ? top : static_cast<const DendrelNode *>(open.top().link->data),
           "a child is null");
      return outcome_;
    }
    gsize depth = open.size() + 1;
    if (!open_tag(node, depth)) return outcome_;
    if (node->children) {
      open.push(Open{link, name_length_});
      link = node->children;
      continue;
    }
    close_tag(node, depth, name_length_);
    link = link->next;
  }
  close_tag(top, 0, top_name_length);
  return outcome_;
}

// A write that goes as far as the first prefixed attribute without knowing
// any prefixes, then again with them.
char *write_checked(const DendrelNode *node, DendrelWriteFlags flags, int indent, gsize *length,
                    GError **error) noexcept {
  Outcome outcome;
  {
    Writer writer(flags, indent, nullptr, error);
    outcome = writer.write(node);
    if (outcome == Outcome::written) return writer.release(length);
  }
  if (outcome == Outcome::unwritable) return nullptr;
  Prefixes prefixes(node);
  Writer writer(flags, indent, &prefixes, error);
  if (writer.write(node) != Outcome::written) return nullptr;
  return writer.release(length);
}

bool check_arguments(const DendrelNode *node, int indent, GError **error) noexcept {
  if (!node) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT, "null node");
    return false;
  }
  if (indent < -1 || indent > 16) {
    g_set_error(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT,
                "indent %d is outside -1 to 16", indent);
    return false;
  }
  return true;
}

}  // namespace
}  // namespace dendrel::write

extern "C" {

char *dendrel_write_string(const DendrelNode *node, DendrelWriteFlags flags, int indent,
                           gsize *length, GError **error) noexcept {
  if (length) *length = 0;
  if (!dendrel::write::check_arguments(node, indent, error)) return nullptr;
  if (flags & DENDREL_WRITE_FAITHFUL)
    return dendrel::write::write_faithful(node, flags, indent, length, error);
  return dendrel::write::write_checked(node, flags, indent, length, error);
}

gboolean dendrel_write_file(const DendrelNode *node, const char *path, DendrelWriteFlags flags,
                            int indent, GError **error) noexcept {
  if (!dendrel::write::check_arguments(node, indent, error)) return FALSE;
  if (!path) {
    g_set_error_literal(error, DENDREL_ERROR, DENDREL_ERROR_INVALID_ARGUMENT, "null path");
    return FALSE;
  }
  gsize length = 0;
  char *text = (flags & DENDREL_WRITE_FAITHFUL)
                   ? dendrel::write::write_faithful(node, flags, indent, &length, error)
                   : dendrel::write::write_checked(node, flags, indent, &length, error);
  if (!text) return FALSE;
  bool replaced = dendrel::write::replace_file(path, text, length, error);
  g_free(text);
  return replaced;
}

}  // extern "C"
