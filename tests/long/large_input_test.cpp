// Inputs and outputs of 2 and 4 GiB and more, where a length or offset cut
// to 32 bits shows: every reader on sparse files of 2 GiB - 1, 2 GiB, 4 GiB
// and 4 GiB + 16 bytes in four encodings, and real documents, texts and
// positions past those sizes through the readers and the writers. Run by
// `make test-long` (ASan and UBSan), one case at a time; each case says the
// memory it needs at most. Not part of `make test`.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dendrel.h"
#include "read/file_input.h"
#include "support/temp_dir.h"

namespace {

constexpr std::size_t kGiB = std::size_t{1} << 30;
const std::size_t kSparseSizes[] = {2 * kGiB - 1, 2 * kGiB, 4 * kGiB, 4 * kGiB + 16};

// What a reader made of a document: the tree's shape, or the error without
// the path it begins with.
struct Outcome {
  std::string tree;
  std::string error;
  bool operator==(const Outcome &other) const { return tree == other.tree && error == other.error; }
};

std::ostream &operator<<(std::ostream &out, const Outcome &outcome) {
  return out << "tree {" << outcome.tree << "} error {" << outcome.error << "}";
}

std::string without_prefix(const std::string &text, const std::string &prefix) {
  return !prefix.empty() && text.rfind(prefix, 0) == 0 ? "PATH" + text.substr(prefix.size()) : text;
}

// Names down the first children, with the depth of the deepest; consumes
// the tree.
std::string shape(DendrelNode *root) {
  if (!root) return "none";
  std::string out;
  int depth = 0;
  for (DendrelNode *node = root; node;
       node = node->children ? static_cast<DendrelNode *>(node->children->data) : nullptr) {
    if (depth < 3) out += std::string(node->name ? node->name : "(null)") + " ";
    depth = node->depth;
  }
  out += "deepest " + std::to_string(depth);
  dendrel_free_tree(root);
  return out;
}

// error is read only here, after the reader it names has run.
Outcome outcome(DendrelNode *root, GError **where, const std::string &path = "") {
  Outcome result{shape(root), ""};
  GError *error = where ? *where : nullptr;
  if (where) *where = nullptr;
  if (error) {
    result.error = std::string(g_quark_to_string(error->domain)) + " " +
                   std::to_string(error->code) + " " + without_prefix(error->message, path);
    g_error_free(error);
  }
  return result;
}

std::string losses_of(const DendrelLosses &losses) {
  return " losses " + std::to_string(losses.comments) + "/" +
         std::to_string(losses.unexpanded_entities);
}

// Every reader that takes a path, by name.
std::vector<std::pair<std::string, Outcome>> read_file_every_way(const std::string &path) {
  std::vector<std::pair<std::string, Outcome>> all;
  const char *file = path.c_str();
  all.push_back({"load_file", outcome(dendrel_load_file(file), nullptr)});
  all.push_back({"load_file_no_ns", outcome(dendrel_load_file_no_ns(file), nullptr)});
  const DendrelParseFlags flag_sets[] = {
      DENDREL_PARSE_DEFAULT,
      static_cast<DendrelParseFlags>(DENDREL_PARSE_NO_NS | DENDREL_PARSE_TEXT_RUNS |
                                     DENDREL_PARSE_POSITIONS | DENDREL_PARSE_ONE_THREAD)};
  for (DendrelParseFlags flags : flag_sets) {
    GError *error = nullptr;
    all.push_back({"load_file_full " + std::to_string(flags),
                   outcome(dendrel_load_file_full(file, flags, &error), &error, path)});
  }
  GError *error = nullptr;
  DendrelLosses losses{};
  Outcome counted = outcome(dendrel_load_file_counted(file, DENDREL_PARSE_DEFAULT, &losses, &error),
                            &error, path);
  counted.tree += losses_of(losses);
  all.push_back({"load_file_counted", counted});
  return all;
}

// The readers from memory, over the file's bytes mapped.
std::vector<std::pair<std::string, Outcome>> parse_mapped(const std::string &path) {
  std::vector<std::pair<std::string, Outcome>> all;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  struct stat info {};
  fstat(fd, &info);
  auto size = static_cast<std::size_t>(info.st_size);
  void *mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  EXPECT_NE(mapped, MAP_FAILED) << path;
  if (mapped == MAP_FAILED) return all;
  auto *data = static_cast<const char *>(mapped);
  GError *error = nullptr;
  all.push_back({"parse_data", outcome(dendrel_parse_data(data, static_cast<gssize>(size),
                                                          DENDREL_PARSE_DEFAULT, &error),
                                       &error)});
  error = nullptr;
  DendrelLosses losses{};
  Outcome counted = outcome(
      dendrel_parse_data_counted(
          data, static_cast<gssize>(size),
          static_cast<DendrelParseFlags>(DENDREL_PARSE_ONE_THREAD | DENDREL_PARSE_TEXT_RUNS),
          &losses, &error),
      &error);
  counted.tree += losses_of(losses);
  all.push_back({"parse_data_counted", counted});
  munmap(mapped, size);
  return all;
}

// The command-line program's verdict: exit status and standard error.
std::string run_cli(const std::vector<std::string> &arguments, const std::string &path) {
  std::vector<char *> argv;
  std::string program = DENDREL_CLI_PATH;
  argv.push_back(program.data());
  std::vector<std::string> copies = arguments;
  for (std::string &argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  char *out = nullptr;
  char *err = nullptr;
  int status = 0;
  GError *error = nullptr;
  bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                          &err, &status, &error);
  EXPECT_TRUE(ran) << (error ? error->message : "");
  g_clear_error(&error);
  std::string verdict = "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                        " stderr " + without_prefix(err ? err : "", path);
  g_free(out);
  g_free(err);
  return verdict;
}

// A file of `size` bytes whose first ones are head and the rest a hole.
void make_sparse(const std::string &path, const std::string &head, std::size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  close(fd);
}

struct Encoding {
  const char *name;
  std::string head;
};

// Zero bytes are no character in any encoding: each file is refused, and
// exactly as the same head followed by 16 zero bytes is, wherever its size
// falls. The UTF-32 ones are read whole and converted (about 5.5 GiB for
// the largest under ASan); the others go to expat in pieces.
TEST(SparseFiles, ReadAsTheirFirstBytesAreEverywhere) {
  const Encoding encodings[] = {
      {"UTF-32", std::string("<\0\0\0", 4)},
      {"UTF-16", std::string("\xff\xfe<\0r\0>\0", 8)},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>"},
      {"UTF-8", "<r>"},
  };
  TempDir dir("long");
  const std::string small = dir.path("small.xml");
  const std::string big = dir.path("big.xml");
  for (const Encoding &encoding : encodings) {
    for (std::size_t size : kSparseSizes) {
      SCOPED_TRACE(std::string(encoding.name) + ", " + std::to_string(size) + " bytes");
      // As many bytes of a last, unfinished UTF-32 character as the big one
      // has: that error is placed after the characters before it.
      std::size_t small_size = encoding.head.size() + 16 + (size - encoding.head.size()) % 4;
      make_sparse(small, encoding.head, small_size);
      auto want_files = read_file_every_way(small);
      auto want_data = parse_mapped(small);
      std::string want_cli = run_cli({"check", small}, small);
      const std::string small_place =
          ":1:" + std::to_string(small_size / 4 + 1) + ": the document ends";
      const std::string big_place = ":1:" + std::to_string(size / 4 + 1) + ": the document ends";
      for (std::string *text : {&want_cli}) {
        std::size_t at = text->find(small_place);
        if (at != std::string::npos) text->replace(at, small_place.size(), big_place);
      }
      for (auto *all : {&want_files, &want_data})
        for (auto &[reader, want] : *all) {
          std::size_t at = want.error.find(small_place.substr(1));
          if (at != std::string::npos)
            want.error.replace(at, small_place.size() - 1, big_place.substr(1));
        }
      make_sparse(big, encoding.head, size);
      auto got_files = read_file_every_way(big);
      ASSERT_EQ(got_files.size(), want_files.size());
      for (std::size_t i = 0; i < got_files.size(); ++i) {
        EXPECT_EQ(got_files[i].second.tree, want_files[i].second.tree) << got_files[i].first;
        EXPECT_EQ(got_files[i].second.error, want_files[i].second.error) << got_files[i].first;
      }
      auto got_data = parse_mapped(big);
      ASSERT_EQ(got_data.size(), want_data.size());
      for (std::size_t i = 0; i < got_data.size(); ++i)
        EXPECT_EQ(got_data[i].second, want_data[i].second) << got_data[i].first;
      EXPECT_EQ(run_cli({"check", big}, big), want_cli);
      unlink(big.c_str());
    }
  }
}

// The converting loader's whole-file read of a file longer than its stated
// size, whose buffer grows from 2 GiB + 1 to 4 GiB + 2 bytes: every byte
// arrives, the last ones included. About 6 GiB at most under ASan.
TEST(SparseFiles, WholeFileReadGrowsPastFourGiB) {
  TempDir dir("long");
  const std::string path = dir.path("grown.xml");
  const std::size_t size = 4 * kGiB + 1;
  make_sparse(path, std::string("<\0\0\0", 4), size - 5);
  {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "tail!", 5), 5);
    close(fd);
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char *data = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(dendrel::read::read_whole_file(fd, 2 * kGiB, &data, &length), 0);
  close(fd);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, size);
  EXPECT_EQ(std::string(data, 4), std::string("<\0\0\0", 4));
  EXPECT_EQ(std::string(data + size - 5, 5), "tail!");
  g_free(data);
  unlink(path.c_str());
}

// A 64-bit hash of the bytes, to compare outputs of several GiB without
// holding two at once.
std::uint64_t hash_of(const char *bytes, std::size_t length,
                      std::uint64_t hash = 1469598103934665603ull) {
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    hash = (hash ^ word) * 1099511628211ull;
    hash ^= hash >> 29;
  }
  for (; i < length; ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
  return hash;
}

// A chain of `count` elements named "a", each the only child of the one
// before: its indentation alone makes its text about 2 count^2 bytes.
DendrelNode *chain(int count) {
  DendrelNode *root = dendrel_create_node();
  dendrel_set_name(root, "a");
  DendrelNode *last = root;
  for (int i = 1; i < count; ++i) {
    DendrelNode *child = dendrel_create_node();
    dendrel_set_name(child, "a");
    dendrel_add_child(last, child);
    last = child;
  }
  return root;
}

std::size_t xml_length(DendrelNode *root) {
  char *text = dendrel_get_xml(root);
  std::size_t length = std::strlen(text);
  g_free(text);
  return length;
}

// hash_of() of a file's bytes, read in pieces of a multiple of 8 bytes.
std::uint64_t file_hash(const std::string &path) {
  std::uint64_t hash = 1469598103934665603ull;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<char> piece(std::size_t{1} << 26);
  std::size_t filled = 0;
  for (;;) {
    ssize_t got = read(fd, piece.data() + filled, piece.size() - filled);
    if (got > 0) filled += static_cast<std::size_t>(got);
    if (got <= 0 || filled == piece.size()) {
      hash = hash_of(piece.data(), filled, hash);
      filled = 0;
    }
    if (got <= 0) break;
  }
  close(fd);
  return hash;
}

std::size_t file_size(const std::string &path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
}

// A text of more than 4 GiB made by each writer, equal between the two,
// written to files by each saver and read back whole by every file reader,
// with the deepest element's place (line 47000) recorded through expat's
// pieces. About 4.6 GiB of memory at most, and 4.4 GB of disk at a time.
TEST(Beyond4GiB, IndentedTextIsWrittenAndReadBack) {
  // The text's length is a quadratic in the chain's length: found from
  // short chains, checked on a fourth, then asked of the long one.
  // (A chain of one, without children, ends without a line feed.)
  std::size_t l2 = 0, l3 = 0, l4 = 0;
  for (int n : {2, 3, 4}) {
    DendrelNode *root = chain(n);
    (n == 2 ? l2 : n == 3 ? l3 : l4) = xml_length(root);
    dendrel_free_tree(root);
  }
  auto predicted = [&](std::size_t n) {
    // Newton's form over n = 2, 3, 4.
    std::size_t d1 = l3 - l2, d2 = (l4 - l3) - (l3 - l2);
    return l2 + (n - 2) * d1 + (n - 2) * (n - 3) / 2 * d2;
  };
  DendrelNode *ten = chain(10);
  ASSERT_EQ(xml_length(ten), predicted(10));
  dendrel_free_tree(ten);

  constexpr int kCount = 47000;
  const std::size_t length = predicted(kCount);
  ASSERT_GT(length, 4 * kGiB);
  DendrelNode *root = chain(kCount);
  std::uint64_t specified = 0;
  {
    char *text = dendrel_get_xml(root);
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(std::strlen(text), length);
    specified = hash_of(text, length);
    // The readers from memory, the string reader included, on the same text.
    const std::string want = "a a a a deepest " + std::to_string(kCount - 1);
    EXPECT_EQ(shape(dendrel_parse_string(text)), want);
    GError *error = nullptr;
    DendrelNode *read =
        dendrel_parse_data(text, static_cast<gssize>(length), DENDREL_PARSE_POSITIONS, &error);
    ASSERT_NE(read, nullptr) << error->message;
    DendrelNode *deepest = read;
    while (deepest->children) deepest = static_cast<DendrelNode *>(deepest->children->data);
    gsize line = 0, column = 0;
    EXPECT_TRUE(dendrel_get_position(deepest, &line, &column));
    EXPECT_EQ(line, static_cast<gsize>(kCount));
    EXPECT_EQ(column, static_cast<gsize>(2 * (kCount - 1) + 1));
    dendrel_free_tree(read);
    g_free(text);
  }
  {
    gsize checked_length = 0;
    GError *error = nullptr;
    char *text = dendrel_write_string(root, DENDREL_WRITE_DEFAULT, 2, &checked_length, &error);
    ASSERT_NE(text, nullptr) << error->message;
    EXPECT_EQ(checked_length, length);
    EXPECT_EQ(hash_of(text, checked_length), specified);
    g_free(text);
  }

  TempDir dir("long");
  const std::string path = dir.path("chain.xml");
  const std::string want = "a a a a deepest " + std::to_string(kCount - 1);
  for (int saver = 0; saver < 3; ++saver) {
    SCOPED_TRACE("saver " + std::to_string(saver));
    GError *error = nullptr;
    if (saver == 0) {
      dendrel_save_file(root, path.c_str());
    } else if (saver == 1) {
      EXPECT_TRUE(dendrel_save_file_full(root, path.c_str(), &error));
    } else {
      EXPECT_TRUE(dendrel_write_file(root, path.c_str(), DENDREL_WRITE_DEFAULT, 2, &error));
    }
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(file_size(path), length);
    EXPECT_EQ(file_hash(path), specified);
    // Each file reader once, on the first file: the files are the same.
    if (saver == 0) {
      for (auto &[reader, got] : read_file_every_way(path)) {
        EXPECT_EQ(got.error, "") << reader;
        EXPECT_EQ(got.tree.substr(0, want.size()), want) << reader;
      }
      EXPECT_EQ(run_cli({"check", path}, path), "exit 0 stderr ");
    }
    unlink(path.c_str());
  }
  dendrel_free_tree(root);
}

// A document of one line of more than 4 GiB: a column past 2^32 is exact in
// the error message and recorded saturated in a position; and one of more
// than 2^32 lines (before the top element, where expat reports nothing per
// line), the line likewise. The places are found for a short document of
// the same form first. About 5.2 GiB of memory at most.
TEST(Beyond4GiB, PlacesPastThirtyTwoBits) {
  struct Form {
    const char *before, *after;
    char filler;
    bool by_line;
  };
  const Form forms[] = {{"<r>", "<e/>", ' ', false}, {"", "<r><e/>", '\n', true}};
  for (const Form &form : forms) {
    SCOPED_TRACE(form.by_line ? "lines" : "columns");
    auto document = [&](std::size_t fill, const char *end) {
      std::string text;
      text.reserve(fill + 16);
      text += form.before;
      text.append(fill, form.filler);
      text += form.after;
      text += end;
      return text;
    };
    auto error_place = [](const std::string &text, DendrelParseFlags flags) {
      GError *error = nullptr;
      dendrel_free_tree(
          dendrel_parse_data(text.data(), static_cast<gssize>(text.size()), flags, &error));
      std::string message = error ? error->message : "accepted";
      g_clear_error(&error);
      return message;
    };
    auto place_of_e = [](const std::string &text) {
      GError *error = nullptr;
      DendrelNode *root = dendrel_parse_data(text.data(), static_cast<gssize>(text.size()),
                                             DENDREL_PARSE_POSITIONS, &error);
      EXPECT_NE(root, nullptr) << error->message;
      gsize line = 0, column = 0;
      if (root && root->children)
        dendrel_get_position(static_cast<DendrelNode *>(root->children->data), &line, &column);
      dendrel_free_tree(root);
      return std::pair<std::size_t, std::size_t>(line, column);
    };
    auto shifted = [&](std::size_t line, std::size_t column, std::size_t more, std::size_t most) {
      auto grow = [&](std::size_t value) { return value + more < most ? value + more : most; };
      return form.by_line ? std::pair<std::size_t, std::size_t>(grow(line), column)
                          : std::pair<std::size_t, std::size_t>(line, grow(column));
    };
    const std::size_t short_fill = 10;
    unsigned long long short_line = 0, short_column = 0;
    std::string short_message = error_place(document(short_fill, "</x>"), DENDREL_PARSE_DEFAULT);
    ASSERT_EQ(
        std::sscanf(short_message.c_str(), "%llu:%llu: mismatched tag", &short_line, &short_column),
        2)
        << short_message;
    auto short_e = place_of_e(document(short_fill, "</r>"));

    const std::size_t fill = 4 * kGiB + 16;
    const std::size_t more = fill - short_fill;
    auto place = shifted(short_line, short_column, more, ~std::size_t{0});
    std::string want =
        std::to_string(place.first) + ":" + std::to_string(place.second) + ": mismatched tag";
    {
      std::string text = document(fill, "</x>");
      for (DendrelParseFlags flags : {DENDREL_PARSE_DEFAULT, DENDREL_PARSE_ONE_THREAD})
        EXPECT_EQ(error_place(text, flags), want) << flags;
    }
    EXPECT_EQ(place_of_e(document(fill, "</r>")),
              shifted(short_e.first, short_e.second, more, G_MAXUINT32));
  }
}

// One element's text of more than 4 GiB (2 GiB under ASan, whose realloc
// copies the buffer the text is joined in), cut by every piece expat is
// fed, joined back whole by each file reader and text model. About 8.5 GiB
// of memory at most (the text reader holds a run and its copy), and as much
// disk as text.
TEST(Beyond4GiB, ElementTextOfSeveralGiB) {
#ifdef __SANITIZE_ADDRESS__
  const std::size_t text_length = 2 * kGiB + 16;
#else
  const std::size_t text_length = 4 * kGiB + 16;
#endif
  TempDir dir("long");
  const std::string path = dir.path("text.xml");
  {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string chunk(std::size_t{1} << 24, 'a');
    ASSERT_EQ(write(fd, "<r>", 3), 3);
    for (std::size_t left = text_length; left > 0;) {
      std::size_t part = left < chunk.size() ? left : chunk.size();
      ASSERT_EQ(write(fd, chunk.data(), part), static_cast<ssize_t>(part));
      left -= part;
    }
    ASSERT_EQ(write(fd, "</r>", 4), 4);
    close(fd);
  }
  auto whole = [&](DendrelNode *root) {
    bool right = root && root->text && std::strlen(root->text) == text_length &&
                 std::strspn(root->text, "a") == text_length;
    dendrel_free_tree(root);
    return right;
  };
  EXPECT_TRUE(whole(dendrel_load_file(path.c_str())));
  for (DendrelParseFlags flags :
       {DENDREL_PARSE_DEFAULT, DENDREL_PARSE_TEXT_RUNS,
        static_cast<DendrelParseFlags>(DENDREL_PARSE_ONE_THREAD | DENDREL_PARSE_NO_NS)}) {
    GError *error = nullptr;
    EXPECT_TRUE(whole(dendrel_load_file_full(path.c_str(), flags, &error))) << flags;
    EXPECT_EQ(error, nullptr) << error->message;
  }
  unlink(path.c_str());
}

// The pull reader over memory converts a declaration whole: one of more
// than 2 GiB, before the fix handed to expat with its length cut to an int,
// ends as the full reader of the same bytes ends. About 9 GiB at most.
TEST(Beyond4GiB, ReaderOfAGiantDeclarationEndsAsTheFullReader) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "needs some 11 GiB under ASan: make test-long runs it in the plain build";
#endif
  const std::string head = "<?xml version=\"1.0\" encoding=\"windows-1252\"";
  const std::string tail = "?><r/>";
  const std::size_t fill = 2 * kGiB + 16;
  const std::size_t length = head.size() + fill + tail.size();
  auto *data = static_cast<char *>(g_try_malloc(length));
  ASSERT_NE(data, nullptr);
  std::memcpy(data, head.data(), head.size());
  std::memset(data + head.size(), ' ', fill);
  std::memcpy(data + head.size() + fill, tail.data(), tail.size());
  GError *error = nullptr;
  Outcome want = outcome(
      dendrel_parse_data(data, static_cast<gssize>(length), DENDREL_PARSE_DEFAULT, &error), &error);
  error = nullptr;
  DendrelReader *reader =
      dendrel_reader_new_data(data, static_cast<gssize>(length), DENDREL_PARSE_DEFAULT, &error);
  ASSERT_NE(reader, nullptr) << error->message;
  DendrelReaderEvent event;
  std::string events;
  while ((event = dendrel_reader_next(reader, &error)) > 0) events += std::to_string(event);
  dendrel_reader_free(reader);
  g_free(data);
  // The full reader's tree, when it has one, shows as a start and an end.
  Outcome got{want.error.empty() ? "r deepest 0" : "none", ""};
  if (event == DENDREL_READER_ERROR) {
    got = outcome(nullptr, &error);
  } else {
    EXPECT_EQ(events, "12");
  }
  EXPECT_EQ(got, want);
}

// A document in a single-byte encoding whose bytes become three each in
// UTF-8: 1.45 GiB in, 4.35 GiB out, as comments of 1 MiB (expat holds a
// whole token in its buffer), from memory and from a file. About 8 GiB at
// most under ASan, whose realloc copies.
TEST(Beyond4GiB, ConvertedTextLargerThanItsInput) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>";
  const std::string tail = "</r>";
  const std::size_t comment = std::size_t{1} << 20;
  const std::size_t comments = 1485;
  const std::size_t length = head.size() + comments * (comment + 7) + tail.size();
  auto *data = static_cast<char *>(g_try_malloc(length));
  ASSERT_NE(data, nullptr);
  char *at = data;
  std::memcpy(at, head.data(), head.size());
  at += head.size();
  for (std::size_t i = 0; i < comments; ++i) {
    std::memcpy(at, "<!--", 4);
    std::memset(at + 4, '\x80', comment);  // the euro sign
    std::memcpy(at + 4 + comment, "-->", 3);
    at += comment + 7;
  }
  std::memcpy(at, tail.data(), tail.size());
  ASSERT_GT(3 * length, 4 * kGiB);
  const Outcome want{"r deepest 0 losses " + std::to_string(comments) + "/0", ""};
  GError *error = nullptr;
  DendrelLosses losses{};
  Outcome got = outcome(dendrel_parse_data_counted(data, static_cast<gssize>(length),
                                                   DENDREL_PARSE_DEFAULT, &losses, &error),
                        &error);
  got.tree += losses_of(losses);
  EXPECT_EQ(got, want);

  TempDir dir("long");
  const std::string path = dir.path("euro.xml");
  ASSERT_TRUE(g_file_set_contents(path.c_str(), data, static_cast<gssize>(length), nullptr));
  g_free(data);
  error = nullptr;
  losses = DendrelLosses{};
  got = outcome(dendrel_load_file_counted(path.c_str(), DENDREL_PARSE_DEFAULT, &losses, &error),
                &error, path);
  got.tree += losses_of(losses);
  EXPECT_EQ(got, want);
  unlink(path.c_str());
}

}  // namespace
