// Every string is written escaped exactly as g_markup_escape_text escapes
// it, valid UTF-8 or not. Seen through a childless top node named e, whose
// text is written as <e>TEXT</e>.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "dendrel.h"

namespace {

std::string written_as_text(const std::string &text) {
  DendrelNode *node = dendrel_create_node();
  dendrel_set_name(node, "e");
  dendrel_set_text(node, text.c_str());
  char *xml = dendrel_get_xml(node);
  std::string written(xml);
  g_free(xml);
  dendrel_free_tree(node);
  // Strip "<e>" and "</e>"; the test fails clearly if they are missing.
  if (written.size() < 7 || written.compare(0, 3, "<e>") ||
      written.compare(written.size() - 4, 4, "</e>"))
    return "(layout broken: " + written + ")";
  return written.substr(3, written.size() - 7);
}

std::string glib_escaped(const std::string &text) {
  char *escaped = g_markup_escape_text(text.c_str(), -1);
  std::string copy(escaped);
  g_free(escaped);
  return copy;
}

std::string hex(const std::string &bytes) {
  std::string out;
  char byte[4];
  for (unsigned char c : bytes) {
    g_snprintf(byte, sizeof byte, "%02x ", c);
    out += byte;
  }
  return out;
}

TEST(Escape, KnownCharactersAndInvalidSequences) {
  struct Case {
    const char *raw;
    const char *escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"&<>'\"", "&amp;&lt;&gt;&apos;&quot;"},
      {"\t\n\r", "\t\n\r"},  // the controls that pass
      {"\x01\x08\x0b\x0c\x0e\x1f\x7f", "&#x1;&#x8;&#xb;&#xc;&#xe;&#x1f;&#x7f;"},
      {"\xc2\x80\xc2\x84\xc2\x85\xc2\x86\xc2\x9f\xc2\xa0",
       "&#x80;&#x84;\xc2\x85&#x86;&#x9f;\xc2\xa0"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      // A stray lead byte hides nothing: each byte is looked at on its own.
      {"\xc2<\xe0<\xf0\x01", "\xc2&lt;\xe0&lt;\xf0&#x1;"},
      {"\xe0\xc2\x80", "\xe0&#x80;"},
      // Sequences cut short by the end of the string.
      {"a\xc2", "a\xc2"},
      {"\xf0\x9f", "\xf0\x9f"},
      {"\xfc", "\xfc"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(written_as_text(c.raw), c.escaped) << hex(c.raw);
    EXPECT_EQ(glib_escaped(c.raw), c.escaped) << "GLib itself differs for " << hex(c.raw);
  }
}

// Draws strings of three kinds: any bytes, valid UTF-8 of any code point, and
// runs of the characters that escaping is about.
class StringSource {
 public:
  explicit StringSource(unsigned seed) : random_(seed) {}

  std::string random_bytes(unsigned length) {
    std::string s;
    for (unsigned n = 0; n < length; ++n) s += static_cast<char>(pick(1, 255));
    return s;
  }

  std::string random_utf8(unsigned characters) {
    std::string s;
    char encoded[8];
    for (unsigned n = 0; n < characters; ++n) {
      // Often from the first 256 code points, where the controls lie.
      gunichar c = pick(0, 3) ? pick(1, 0xff) : pick(1, 0x10ffff);
      s.append(encoded, g_unichar_to_utf8(c, encoded));
    }
    return s;
  }

  std::string specials(unsigned length) {
    static const char *const kPieces[] = {
        "&",    "<",    ">",        "'",        "\"",       "\t",   "\n", "\r", "\x01",
        "\x1f", "\x7f", "\xc2\x80", "\xc2\x85", "\xc2\x9f", "\xc2", "a",  " ",  "\xc3\xa9"};
    std::string s;
    for (unsigned n = 0; n < length; ++n) s += kPieces[pick(0, G_N_ELEMENTS(kPieces) - 1)];
    return s;
  }

  unsigned pick(unsigned low, unsigned high) {
    return std::uniform_int_distribution<unsigned>(low, high)(random_);
  }

 private:
  std::mt19937 random_;
};

TEST(Escape, GeneratedStringsMatchGlib) {
  StringSource source(7);
  for (int round = 0; round < 30000; ++round) {
    for (const std::string &s :
         {source.random_bytes(source.pick(0, 24)), source.random_utf8(source.pick(0, 12)),
          source.specials(source.pick(0, 16))}) {
      ASSERT_EQ(written_as_text(s), glib_escaped(s)) << "round " << round << ": " << hex(s);
    }
  }
}

TEST(Escape, LongStringsMatchGlib) {
  // Long runs take the copying path; long strings also cross buffer growth.
  StringSource source(11);
  std::string plain(1 << 20, 'x');
  std::string mixed = source.random_utf8(1 << 18) + source.random_bytes(1 << 18) + plain;
  for (const std::string &s : {plain, mixed}) EXPECT_TRUE(written_as_text(s) == glib_escaped(s));
}

}  // namespace
