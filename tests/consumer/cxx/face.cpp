// Reads, edits and writes a document through the installed dendrel.hpp.
#include <dendrel.hpp>

#include <cstdio>

int main() {
  dendrel::tree doc = dendrel::parse("<shop><book id='1'>Tides</book><book id='2'/></shop>");
  dendrel::node book = doc.root().select_first("book[@id='2']");
  // Text is given raw here; the writer escapes the ampersand.
  book.set_text("Salt & Roads");
  std::string xml = doc.write(DENDREL_WRITE_SELF_CLOSE | DENDREL_WRITE_COMPACT);
  // The second book was parsed empty, but now holds text, so it needs an end tag despite
  // DENDREL_WRITE_SELF_CLOSE.
  bool ok = xml == "<shop><book id=\"1\">Tides</book><book id=\"2\">Salt &amp; Roads</book></shop>";
  std::puts(ok ? "consumer (C++ face): ok" : xml.c_str());
  return ok ? 0 : 1;
}
