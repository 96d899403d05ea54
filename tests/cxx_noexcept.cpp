// The C++ face in a build without exceptions (-fno-exceptions): only the
// forms that report through dendrel::error_info are declared, and they
// report what the throwing forms throw. A plain program, since the test
// framework itself is built with exceptions.
#include <dendrel.hpp>

#include <cstdio>
#include <string>

#if DENDREL_HPP_EXCEPTIONS
#error "this program is to be built with -fno-exceptions"
#endif

static int failures = 0;

static void expect(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "cxx_noexcept: %s\n", what);
    ++failures;
  }
}

int main() {
  dendrel::error_info err;
  dendrel::tree doc = dendrel::parse("<a><b id='1'>x &amp; y</b></a>", err);
  expect(doc && !err, "parse");
  dendrel::node b = doc.root().first_child();
  expect(b.text() == "x & y" && b.attribute("id") == std::string_view("1"), "walk");

  std::string xml;
  expect(doc.write(xml, err, DENDREL_WRITE_COMPACT) && xml == "<a><b id=\"1\">x &amp; y</b></a>", "write");

  dendrel::tree bad = dendrel::parse("<a>\n<b></a>", err);
  expect(!bad && err.code == DENDREL_ERROR_MALFORMED && err.line == 2, "parse error");
  err.clear();

  dendrel::path p = dendrel::path::compile("//b[", err);
  expect(!p && err.code == DENDREL_ERROR_PATH && err.column == 5, "path error");
  err.clear();
  expect(doc.root().select("//b", err).size() == 1 && !err, "select");
  expect(!doc.root().select_first("//q:b", err) && err.code == DENDREL_ERROR_PATH, "unbound prefix");
  err.clear();

  expect(!dendrel::load("/nonexistent/dendrel.xml", err) && err.domain == G_FILE_ERROR, "load error");
  err.clear();
  expect(!dendrel::make("a b").save("/nonexistent/x.xml", err) && err.code == DENDREL_ERROR_UNWRITABLE,
         "unwritable");
  err.clear();

  dendrel::reader r = dendrel::reader::from_data("<a><b/></a><c/>", err);
  int events = 0;
  for (auto event : r) events += event.is_start();
  expect(events == 2 && r.error() && r.error().code == DENDREL_ERROR_MALFORMED, "reader error ends the range");

  if (failures == 0) std::puts("cxx_noexcept: ok");
  return failures == 0 ? 0 : 1;
}
