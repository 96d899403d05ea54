/*
 * Parses two books, gives the second its text and prints the document.
 */
#include <dendrel.hpp>
#include <iostream>

int main() {
  dendrel::tree doc = dendrel::parse("<shop><book id='1'>Tides</book><book id='2'/></shop>");
  for (dendrel::node book : doc.root().children())
    if (book.attribute("id") == "2") book.set_text("Salt & Roads");
  // The path selects book 1, so Tides comes last.
  std::cout << doc.write() << doc.root().select_first("book[@id='1']").text() << '\n';
  return 0;
}
