// Documents fed to expat in several pieces give what the same bytes give in
// one: the tree, every field of every node, attributes in order, and the
// error. Only documents past half a gibibyte are fed in several pieces by
// the public functions, so the parse is asked here for pieces of a few
// bytes, over the conformance suite and the fuzz seeds, through each reading
// entry point's internal form: from memory and from a file, both loaders.
#include <glib.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "read/driver.h"
#include "read/loaders.h"
#include "support/corpus.h"
#include "support/describe_tree.h"
#include "support/temp_dir.h"

namespace {

using dendrel::read::kMaxPiece;
using dendrel::read::Mode;

// The tree as text; a null tree is "(no tree)". Consumes the tree.
std::string describe_tree(DendrelNode *root) {
  std::string out = dendrel_test::describe_tree(root);
  dendrel_free_tree(root);
  return out;
}

std::string describe_error(GError *error) {
  if (!error) return "no error\n";
  std::string out = std::string(g_quark_to_string(error->domain)) + " " +
                    std::to_string(error->code) + " " + error->message + "\n";
  g_error_free(error);
  return out;
}

// Where expat stopped counts only for an error: after a document it
// accepted, its position is not reported anywhere.
std::string describe_status(const dendrel::read::ParseStatus &status) {
  if (status.error == XML_ERROR_NONE) return "accepted\n";
  return "status " + std::to_string(status.error) + " " + std::to_string(status.line) + ":" +
         std::to_string(status.column) + " at " + std::to_string(status.byte_index) + "\n";
}

// What each entry point gives for one document, at one piece size.
std::string read_all_ways(const std::string &path, const std::string &bytes, Mode mode,
                          std::size_t piece_size) {
  std::string out = "parse_buffer\n";
  dendrel::read::ParseStatus status;
  DendrelNode *partial =
      dendrel::read::parse_buffer(bytes.data(), bytes.size(), mode, &status, piece_size);
  // The tree of a document expat rejects holds the text that expat reported
  // before it found the fault, and that depends on where the pieces end: a
  // piece that ends within a run of text hands over its start before the
  // bad bytes are seen. Such trees are only released.
  if (status.error == XML_ERROR_NONE)
    out += describe_tree(partial);
  else
    dendrel_free_tree(partial);
  out += describe_status(status);
  out += "parse_reporting\n";
  GError *error = nullptr;
  out += describe_tree(
      dendrel::read::parse_reporting(bytes.data(), bytes.size(), mode, &error, piece_size));
  out += describe_error(error);
  out += "read_file\n";
  DendrelNode *loaded = dendrel::read::read_file(path.c_str(), mode, piece_size);
  if (status.error == XML_ERROR_NONE)  // then the file holds no zero byte either
    out += describe_tree(loaded);
  else
    dendrel_free_tree(loaded);
  out += "load_reporting\n";
  error = nullptr;
  out += describe_tree(dendrel::read::load_reporting(path.c_str(), mode, &error, piece_size));
  out += describe_error(error);
  return out;
}

// The first line where two descriptions part, for a readable failure.
std::string first_difference(const std::string &want, const std::string &got) {
  std::size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  std::size_t line = want.rfind('\n', at);
  line = line == std::string::npos ? 0 : line + 1;
  return "one call: " + want.substr(line, want.find('\n', at) - line) +
         "\npieces:   " + got.substr(line, got.find('\n', at) - line);
}

// A piece size and a mode: each is a CTest case of its own, so that the
// six run side by side.
struct PieceCase {
  std::size_t piece_size;
  Mode mode;
};

std::string case_name(const PieceCase &c) {
  return "Of" + std::to_string(c.piece_size) + "Bytes" +
         (c.mode == Mode::plain ? "Plain" : "Namespaces");
}

// For CTest's list of cases, in place of the value's bytes.
void PrintTo(const PieceCase &c, std::ostream *out) {
  *out << c.piece_size << (c.mode == Mode::plain ? ", plain" : ", namespaces");
}

class Pieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(Pieces, GiveWhatOneCallGives) {
  std::vector<std::string> paths = files_below(DENDREL_SOURCE_DIR "/fuzz/seeds");
  ASSERT_FALSE(paths.empty());
  // Without the suite the seeds still run; the build's one line says so.
  if (!corpus_dir().empty()) {
    std::vector<std::string> corpus = files_below(corpus_dir(), ".xml");
    paths.insert(paths.end(), corpus.begin(), corpus.end());
  }
  const std::size_t piece_size = GetParam().piece_size;
  const Mode mode = GetParam().mode;
  int differences = 0;
  for (const std::string &path : paths) {
    gchar *contents = nullptr;
    gsize length = 0;
    ASSERT_TRUE(g_file_get_contents(path.c_str(), &contents, &length, nullptr)) << path;
    std::string bytes(contents, length);
    g_free(contents);
    std::string want = read_all_ways(path, bytes, mode, kMaxPiece);
    std::string got = read_all_ways(path, bytes, mode, piece_size);
    if (want == got) continue;
    if (++differences <= 10) ADD_FAILURE() << path << "\n" << first_difference(want, got);
  }
  EXPECT_EQ(differences, 0) << "of " << paths.size() << " documents";
}

// expat counts a CR LF that two calls part after the top element as two
// line ends, so a cut there would move the line of a later error: no piece
// of two bytes or more ends between a CR and its LF. (A piece of one byte
// cannot help it; no document of the suite or the seeds has a CR LF after
// its top element and an error after that.)
TEST(Pieces, KeepEveryCrWithItsLf) {
  TempDir dir("pieces");
  for (const std::string &bytes :
       {std::string("<r/>\r\n\r\n<"), std::string("<r/>\r\n<!-- c -->\r\n\r\nx"),
        std::string("<r>\r\n</r>\r\n\r\n\r\n<?p?>\r\n&")}) {
    const std::string path = dir.write("crlf.xml", bytes);
    for (Mode mode : {Mode::namespaces, Mode::plain}) {
      const std::string want = read_all_ways(path, bytes, mode, kMaxPiece);
      for (std::size_t piece = 2; piece <= bytes.size(); ++piece)
        EXPECT_EQ(read_all_ways(path, bytes, mode, piece), want) << "pieces of " << piece;
    }
  }
}

std::vector<PieceCase> piece_cases() {
  std::vector<PieceCase> cases;
  for (std::size_t size : {1, 7, 64})
    for (Mode mode : {Mode::namespaces, Mode::plain}) cases.push_back({size, mode});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, Pieces, ::testing::ValuesIn(piece_cases()),
                         [](const auto &info) { return case_name(info.param); });

}  // namespace
