// The dendrel program, run as a user would: output, messages and exit
// status of every command and of its error paths.
#include <fcntl.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dendrel.h"
#include "support/corpus.h"
#include "support/file_contents.h"
#include "support/owners.h"
#include "support/temp_dir.h"
#include "support/tree_compare.h"

namespace {

// Adjacent string literals are joined at compile time, so DENDREL_SOURCE_DIR has to be defined as
// a quoted string. The tests compare messages and --where output with this exact spelling of the
// path.
const std::string kLibrary = DENDREL_SOURCE_DIR "/tests/data/library.xml";

// The program under test; its build defines where it is.
#ifdef DENDREL_CLI_PATH
const char kProgram[] = DENDREL_CLI_PATH;
#else
// The empty path keeps the tests compiling when the program is not built; SetUp looks for it and
// skips every test of the fixture.
const char kProgram[] = "";
#endif

// What format and find print: the checked writer's text of a tree read in
// whole text runs; format keeps a faithful root's declaration.
std::string written_of(DendrelNode *node) {
  // The declaration is fetched only to learn whether there is one. Its text is freed unused, and
  // the flag lets the writer produce its own.
  char *declared = dendrel_get_declaration(node);
  auto flags = static_cast<DendrelWriteFlags>(DENDREL_WRITE_TEXT_RUNS |
                                              (declared ? DENDREL_WRITE_DECLARATION : 0));
  g_free(declared);
  // An indent of 2 is what format uses when no layout option is given. A null result becomes an
  // empty string, because building a std::string from a null pointer is undefined.
  char *text = dendrel_write_string(node, flags, 2, nullptr, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// The mode is combined with text runs on every read, so a caller passes only what differs, such as
// DENDREL_PARSE_FAITHFUL. The cast is needed because or-ing two enumerators gives an integer in
// C++. Errors are not collected here; tests that need the message call the loader themselves.
DendrelNode *read_runs(const std::string &file, DendrelParseFlags mode = DENDREL_PARSE_DEFAULT) {
  return dendrel_load_file_full(file.c_str(),
                                static_cast<DendrelParseFlags>(mode | DENDREL_PARSE_TEXT_RUNS),
                                nullptr);
}

std::string contents(const std::string &file) { return file_contents(file); }

// An ASSERT macro returns from the function it stands in, so this has to be void, and a failure
// here does not stop the calling test. Passing the size lets an empty string write an empty file,
// as the check test needs.
void write_file(const std::string &file, const std::string &content) {
  ASSERT_TRUE(g_file_set_contents(file.c_str(), content.data(), static_cast<gssize>(content.size()),
                                  nullptr));
}

struct Result {
  int status;  // the exit status, or 128 + the signal that ended the program
  // Left empty when the invocation names its own stdout_file, which may be a device that cannot be
  // read back.
  std::string out;
  std::string err;
};

// The defaults give the program an empty standard input, so a command that reads it ends at once
// instead of waiting on a terminal. The data behind stdin_data is not owned and has to outlive the
// call of run_with.
struct Invocation {
  std::vector<std::string> arguments;
  std::string stdin_file = "/dev/null";
  const std::string *stdin_data = nullptr;  // through a pipe, when set
  std::string stdout_file;                  // a file of the test's, when empty
  // It runs in the forked child, so whatever it changes leaves the test process alone. Resource
  // limits and ignored signals survive exec and therefore govern the program.
  std::function<void()> in_child;           // runs just before exec
};

// A write to a pipe may take only part of the data, hence the loop that moves on by what was
// written. It ends with _exit, not exit, so that the forked copy of the test process neither runs
// exit handlers nor flushes stdio buffers it inherited. It never returns.
void write_all_and_exit(int fd, const std::string &data) {
  const char *at = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t written = write(fd, at, left);
    if (written <= 0) _exit(1);
    at += written;
    left -= static_cast<std::size_t>(written);
  }
  _exit(0);
}

// Feeds data into a pipe from a child process; returns the reading end.
int pipe_from_child(const std::string &data, pid_t *writer) {
  // A separate process does the writing because a pipe holds only a limited amount. If the test
  // wrote a large document itself before the program was reading, it would block for good.
  int ends[2];
  if (pipe(ends) != 0) return -1;
  *writer = fork();
  if (*writer == 0) {
    // The writer gives up its own reading end. Otherwise the pipe would still have a reader after
    // the program has gone, and a blocked write would never fail.
    close(ends[0]);
    write_all_and_exit(ends[1], data);
  }
  // The parent must drop the writing end before the program is forked. A copy left open in either
  // process would keep the program from ever seeing the end of its input.
  close(ends[1]);
  return ends[0];
}

// Runs the program in a child process and collects what it printed and how it ended. GoogleTest
// builds a new fixture object for each test, so each has its own scratch directory and files of
// the same name in two tests do not meet.
class Cli : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running.
    if (!*kProgram) GTEST_SKIP() << "the dendrel program is not built";
    // An empty directory name would turn path("x.xml") into /x.xml, at the root of the file
    // system.
    ASSERT_FALSE(dir_.empty());
  }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // Returns the path it wrote, so that a call can stand inside an argument list. A second call
  // with the same name replaces the earlier content.
  std::string fixture(const std::string &name, const std::string &content) {
    write_file(path(name), content);
    return path(name);
  }

  // The library without its comment: a document whose tree keeps it all.
  std::string whole_library() {
    std::string text = contents(kLibrary);
    std::size_t comment = text.find("<!--");
    // The length runs from the start of the comment to just past its end: with the opening at 40
    // and the closing mark at 60, 60 + 3 - 40 = 23 characters go. The library has to hold a
    // comment, since erase throws when the position is npos.
    text.erase(comment, text.find("-->") + 3 - comment);
    return fixture("whole.xml", text);
  }

  // Output goes to files, not pipes, so the program can print any amount without the test having
  // to read along. The files are read only after the program has ended.
  Result run_with(const Invocation &invocation) {
    std::string out = invocation.stdout_file.empty() ? path(".out") : invocation.stdout_file;
    std::string err = path(".err");
    // Stays -1 when no pipe is used, so that the wait for the writer below is skipped.
    pid_t writer = -1;
    // Data for a pipe takes precedence over stdin_file. A failure to open is not handled here: the
    // child sees the negative descriptor and exits with 127.
    int input = invocation.stdin_data ? pipe_from_child(*invocation.stdin_data, &writer)
                                      : open(invocation.stdin_file.c_str(), O_RDONLY);
    pid_t child = fork();
    if (child == 0) {
      // A device given as standard output is opened, never created.
      int out_fd = invocation.stdout_file.empty()
                       ? open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                       : open(out.c_str(), O_WRONLY);
      int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // The same status as for a failed exec, distinct from the 0, 1 and 2 that the tests expect
      // of the program, so a broken setup cannot pass for one of its answers.
      if (input < 0 || out_fd < 0 || err_fd < 0) _exit(127);
      dup2(input, 0);
      dup2(out_fd, 1);
      dup2(err_fd, 2);
      if (invocation.in_child) invocation.in_child();
      // By convention the first argument is the program itself. execv takes pointers to non-const
      // characters but does not change the strings, hence the casts, and the list has to end with
      // a null pointer.
      std::vector<char *> argv{const_cast<char *>(kProgram)};
      for (const std::string &argument : invocation.arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. Without it the child would go on as a second copy of the
      // test process.
      _exit(127);
    }
    // The parent's copy of the reading end has to go before the writer is waited for. If the
    // program exits with input unread, the last reader is then gone and the writer's next write
    // fails; otherwise the writer would block and the wait below would never return.
    if (input >= 0) close(input);
    int status = 0;
    waitpid(child, &status, 0);
    // The writer is only reaped. Its status is not looked at, because a program that stops reading
    // early makes it fail as a matter of course.
    if (writer > 0) waitpid(writer, nullptr, 0);
    // A program ended by signal 6 gives 128 + 6 = 134, so a crash never equals an expected status.
    // The files are read here, before they are removed below.
    Result result{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                  invocation.stdout_file.empty() ? contents(out) : std::string(), contents(err)};
    // A file named by the invocation is left alone: it belongs to the test or is a device.
    if (invocation.stdout_file.empty()) g_remove(out.c_str());
    g_remove(err.c_str());
    return result;
  }

  Result run(std::vector<std::string> arguments) {
    Invocation invocation;
    invocation.arguments = std::move(arguments);
    return run_with(invocation);
  }

  // Has to stay above dir_: members are initialized in the order of their declaration, and dir_
  // takes its value from this one. The directory is also held for as long as the fixture lives.
  TempDir scratch_{"cli"};
  const std::string dir_ = scratch_.path();
};

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1. A test
// that expects 1 therefore also demands that the message ends its line.
std::size_t lines_in(const std::string &text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// ---- format --------------------------------------------------------------

// format reads faithfully: the library's comment is kept, and nothing is
// reported.
TEST_F(Cli, FormatWritesTheLibrarysLayout) {
  // The expected text comes from the library's own reader and writer, so this test checks that the
  // program agrees with the library. The exact bytes of a layout are spelled out in the tests that
  // follow.
  Tree ns(read_runs(kLibrary, DENDREL_PARSE_FAITHFUL));
  Tree plain(read_runs(kLibrary, static_cast<DendrelParseFlags>(DENDREL_PARSE_NO_NS |
                                                                DENDREL_PARSE_FAITHFUL)));
  Result result = run({"format", kLibrary});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, written_of(ns.get()));
  EXPECT_NE(result.out.find("<!--"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(run({"format", "--no-ns", kLibrary}).out, written_of(plain.get()));

  Invocation from_stdin;
  from_stdin.stdin_file = kLibrary;
  // No file argument and a lone dash both mean standard input, and both have to give the same text
  // as the named file.
  for (auto arguments : {std::vector<std::string>{"format"}, {"format", "-"}}) {
    from_stdin.arguments = arguments;
    result = run_with(from_stdin);
    EXPECT_EQ(result.out, written_of(ns.get()));
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(run({"format", whole_library()}).err, "");
}

// What a person keeps in a document stays where it stood, re-indented only
// among children that hold no text between them.
TEST_F(Cli, FormatKeepsCommentsMixedContentAndPreservedSpace) {
  // Each document is paired with the exact bytes format has to print for it, including whether the
  // output ends with a newline.
  struct Case {
    const char *document, *expected;
  } cases[] = {
      {"<!DOCTYPE a [<!ENTITY e 'big'>]><?pi x?><!--top--><a><!--1--><b/>\n\n<c/><!--2--></a>"
       "<!--after-->",
       "<!DOCTYPE a [<!ENTITY e 'big'>]>\n<?pi x?>\n<!--top-->\n<a>\n  <!--1-->\n  <b></b>\n"
       "  <c></c>\n  <!--2-->\n</a>\n<!--after-->\n"},
      // Text between children, references and CDATA as written; nothing
      // added inside, down to the deepest element.
      {"<!DOCTYPE p [<!ENTITY e 'big'>]><doc><p>Hello <b>&e;</b> world &amp; <![CDATA[<x>]]>"
       "<i><u/><u/></i></p></doc>",
       "<!DOCTYPE p [<!ENTITY e 'big'>]>\n<doc>\n  <p>Hello <b>&e;</b> world &amp; "
       "<![CDATA[<x>]]><i><u></u><u></u></i></p>\n</doc>\n"},
      {"<a><pre xml:space='preserve'>\n  <b/>\n  <c/> </pre><d><e/></d></a>",
       "<a>\n  <pre xml:space=\"preserve\">\n  <b></b>\n  <c></c> </pre>\n  <d>\n    <e></e>\n"
       "  </d>\n</a>\n"},
      // The declaration stays, naming the encoding of the output.
      {"<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xe9</a>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>caf\xc3\xa9</a>"},
      // xml:space="default" below lets indentation in again.
      {"<a xml:space='preserve'> <b xml:space='default'><c/></b></a>",
       "<a xml:space=\"preserve\"> <b xml:space=\"default\">\n    <c></c>\n  </b></a>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.document);
    std::string file = fixture("kept.xml", c.document);
    Result result = run({"format", file});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.err, "");
    // This tree has to be read now, because the run with -o further down replaces the file.
    Tree before(read_runs(file));
    Tree after(dendrel_parse_data(result.out.data(), static_cast<gssize>(result.out.size()),
                                  DENDREL_PARSE_TEXT_RUNS, nullptr));
    ASSERT_TRUE(after);
    // The comparison gives an empty string for equal trees, so the line breaks and indentation
    // that format adds must not count as text when its output is read again.
    EXPECT_EQ(dendrel_test::difference(before.get(), after.get()), "");
    // It may replace its own input.
    result = run({"format", "-o", file, file});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(contents(file), c.expected);
  }
}

TEST_F(Cli, FormatReadsAPipeOfAnySize) {
  std::string document = "<big>";
  // The items add up to about 5.5 MB, far more than a pipe holds at once, so the program has to
  // read many times while the writing child is still at work.
  for (int i = 0; i < 200000; ++i) document += "<item n='" + std::to_string(i) + "'>text</item>";
  document += "</big>";
  Tree expected(dendrel_parse_data(document.c_str(), -1, DENDREL_PARSE_TEXT_RUNS, nullptr));
  Invocation invocation;
  invocation.arguments = {"format", "-"};
  invocation.stdin_data = &document;
  Result result = run_with(invocation);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, written_of(expected.get()));
}

// A pipe longer than the memory the program may have is an error reported
// on standard input, never an abort, for a command that reads it whole.
// Sanitizers reserve more address space than any such limit allows, so
// they skip it.
TEST_F(Cli, PipeLargerThanTheMemoryIsAnError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer";
#endif
  // 320 MiB of spaces against a limit of 256 MiB of address space: the document cannot fit,
  // whatever else the program uses.
  std::string document = "<big>" + std::string(std::size_t{320} << 20, ' ') + "</big>";
  Invocation invocation;
  invocation.arguments = {"format", "-"};
  invocation.stdin_data = &document;
  // The limit is set in the child because the test process already holds the whole document and
  // would itself be over it.
  invocation.in_child = [] {
    struct rlimit limit = {rlim_t{256} << 20, rlim_t{256} << 20};
    setrlimit(RLIMIT_AS, &limit);
  };
  Result result = run_with(invocation);
  // Status 2 is that of input which could not be read; 1 would say that the document had been read
  // and refused.
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_NE(result.err.find("<stdin>: Cannot allocate memory"), std::string::npos) << result.err;
}

TEST_F(Cli, FormatNeverPrintsARejectedDocument) {
  // The position counts lines and columns from 1. On the third line two spaces are followed by the
  // end tag, so its name stands in column 5, and that is where the mismatch is reported.
  std::string bad = fixture("bad.xml", "<a>\n  <b>\n  </c>\n</a>");
  Result result = run({"format", bad});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, bad + ":3:5: mismatched tag\n");

  // The same fault read from standard input has the same position, with <stdin> in place of the
  // file name.
  Invocation piped;
  piped.arguments = {"format"};
  piped.stdin_file = bad;
  result = run_with(piped);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "<stdin>:3:5: mismatched tag\n");
}

// The cases that the program used to refuse or to get wrong.
TEST_F(Cli, FormatWritesEveryNamespaceBack) {
  // The newline in the attribute has to come back as a character reference, since an XML parser
  // turns a literal newline in an attribute value into a space. In these cases the output ends
  // with a newline only where the root's children are laid out on lines of their own.
  struct Case {
    const char *document, *expected;
  } cases[] = {
      {"<p xml:lang='en'>hi</p>", "<p xml:lang=\"en\">hi</p>"},
      {"<x:a xmlns:x='urn:x'><b/></x:a>", "<x:a xmlns:x=\"urn:x\">\n  <b></b>\n</x:a>\n"},
      {"<a t='x&#10;y'/>", "<a t=\"x&#xa;y\"></a>"},
      {"<svg xmlns='urn:svg' xmlns:xlink='urn:xlink'><use xlink:href='#a'/></svg>",
       "<svg xmlns=\"urn:svg\" xmlns:xlink=\"urn:xlink\">\n  <use xlink:href=\"#a\"></use>\n</svg>\n"},
      {"<a>Nails &amp; screws</a>", "<a>Nails &amp; screws</a>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.document);
    std::string document = c.document;
    Invocation invocation;
    invocation.arguments = {"format", "-"};
    invocation.stdin_data = &document;
    Result result = run_with(invocation);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(Cli, FormatTakesLayoutOptions) {
  std::string doc = fixture("layout.xml", "<a><b><c/></b><d>t</d></a>");
  // All cases share one document with a nested element and a text element, so each expected text
  // shows what its option alone changes. Text content stays on the line of its tags in every
  // layout.
  struct Case {
    std::vector<std::string> options;
    const char *expected;
  } cases[] = {
      {{}, "<a>\n  <b>\n    <c></c>\n  </b>\n  <d>t</d>\n</a>\n"},
      {{"--indent=0"}, "<a>\n<b>\n<c></c>\n</b>\n<d>t</d>\n</a>\n"},
      {{"--indent=3"}, "<a>\n   <b>\n      <c></c>\n   </b>\n   <d>t</d>\n</a>\n"},
      {{"--tab"}, "<a>\n\t<b>\n\t\t<c></c>\n\t</b>\n\t<d>t</d>\n</a>\n"},
      {{"--compact"}, "<a><b><c></c></b><d>t</d></a>"},
      {{"--compact", "--self-close"}, "<a><b><c/></b><d>t</d></a>"},
      {{"--declaration", "--compact"},
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><b><c></c></b><d>t</d></a>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> arguments{"format"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(doc);
    Result result = run(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.expected);
  }
  // 17 and -1 are numbers out of range and x is no number. All three are usage errors: status 2,
  // and no document on standard output.
  for (const char *bad : {"--indent=17", "--indent=-1", "--indent=x"}) {
    Result result = run({"format", bad, doc});
    EXPECT_EQ(result.status, 2) << bad;
    EXPECT_EQ(result.out, "");
  }
}

// What a tree drops is named, with counts; the input is never replaced by a
// copy that lost it, unless asked.
TEST_F(Cli, FormatReportsWhatIsNotKeptAndKeepsItsInput) {
  // An empty report means that nothing is lost. Otherwise it is what follows the file name in the
  // message.
  struct Case {
    const char *document, *report;
  } cases[] = {
      {"<a/>", ""},
      {"<?xml version='1.0'?><a><![CDATA[x]]></a>", ""},
      {"<!DOCTYPE a><!--1--><a><!--2--><?p?></a><!--3-->", ""},
      {"<a><b/>tail</a>", ""},
      {"<a><b/>x<c><d/>y</c></a>", ""},
      // References the output keeps, where an element's content is copied
      // as it stood, are not lost; those of content laid out anew are.
      {"<!DOCTYPE a [<!ENTITY e SYSTEM 'e.xml'>]><a>&e;</a>", ""},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM 'e.xml'>]><a><b>&e;</b><c>x &e; y</c></a>", ""},
      {"<!DOCTYPE a [<!ENTITY e SYSTEM 'e.xml'>]><a>&e;<b/>&e;</a>",
       ": not kept: 2 unexpanded entity references"},
  };
  // Numbering gives each case a file of its own, since the second run in the loop writes over it.
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.document);
    std::string file = fixture("lossy" + std::to_string(n++) + ".xml", c.document);
    Result result = run({"format", file});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, c.report[0] ? file + c.report + "\n" : "");

    // Kept before result is used again: when nothing is lost, writing over the input has to
    // produce exactly what went to standard output.
    std::string formatted = result.out;
    result = run({"format", "-o", file, file});
    if (c.report[0]) {
      EXPECT_EQ(result.status, 1);
      // The first line is the report of what is lost, the second the refusal to replace the input.
      EXPECT_EQ(lines_in(result.err), 2u) << result.err;
      // Searching backwards from position 0 can match only at the very start, so a result of 0
      // means that the text begins with this prefix.
      EXPECT_EQ(result.err.rfind(file + c.report + "\n", 0), 0u) << result.err;
      EXPECT_EQ(contents(file), c.document);
    } else {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(contents(file), formatted);
    }
  }
  // Through another name of the same file too; --lossy writes it all the same.
  const char *external = "<!DOCTYPE a [<!ENTITY e SYSTEM 'e.xml'>]><a>&e;<b/></a>";
  // The reference to e stands between laid-out children and is gone from the output, while its
  // declaration in the document type stays.
  const char *formatted = "<!DOCTYPE a [<!ENTITY e SYSTEM 'e.xml'>]>\n<a>\n  <b></b>\n</a>\n";
  std::string file = fixture("external.xml", external);
  std::string link = path("link.xml");
  // The link has a different path but leads to the input, so comparing the two names would not be
  // enough to notice that the input is about to be replaced.
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  EXPECT_EQ(run({"format", "-o", link, file}).status, 1);
  EXPECT_EQ(contents(file), external);
  Result result = run({"format", "--lossy", "-o", file, file});
  EXPECT_EQ(result.status, 0) << result.err;
  // A single loss is worded with an article, where several are given as a number. The option
  // allows the write but does not silence the report.
  EXPECT_EQ(result.err, file + ": not kept: an unexpanded entity reference\n");
  EXPECT_EQ(contents(file), formatted);
  // Another file is written, with the report.
  std::string other = path("other.xml");
  // With a different output file the input survives, so a loss is reported but the status stays 0.
  result = run({"format", "-o", other, fixture("again.xml", external)});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, path("again.xml") + ": not kept: an unexpanded entity reference\n");
  EXPECT_EQ(contents(other), formatted);
}

TEST_F(Cli, FormatToAFileReplacesItAtomically) {
  std::string library = whole_library();
  Tree ns(read_runs(library, DENDREL_PARSE_FAITHFUL));
  // The output exists beforehand, with permissions of its own, so that the test can see both that
  // its content is replaced and that its mode is carried over.
  std::string out = fixture("out.xml", "former");
  ASSERT_EQ(g_chmod(out.c_str(), 0640), 0);
  Result result = run({"format", "-o", out, library});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(contents(out), written_of(ns.get()));
  struct stat info;
  ASSERT_EQ(stat(out.c_str(), &info), 0);
  // The mask leaves only the permission bits; st_mode also holds the type of the file.
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // A write that fails part-way (a file size limit here, a full disk
  // elsewhere) leaves the former file as it was.
  std::string big = "<big>";
  // Each item has 39 characters, so the document is about 780,000 bytes, well past the limit of
  // 65,536 set below. The write therefore starts and then fails in the middle.
  for (int i = 0; i < 20000; ++i) big += "<item>some text to fill the file</item>";
  big += "</big>";
  std::string source = fixture("big.xml", big);
  std::string former = contents(out);
  Invocation limited;
  limited.arguments = {"format", source, "-o", out};
  limited.in_child = [] {
    // By default this signal kills a process that writes past its file size limit. Ignored, it
    // makes the write fail with an error instead, which the program can then report. The setting
    // is kept across exec.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  result = run_with(limited);
  EXPECT_EQ(result.status, 2);
  // An error on output names the output file, not the document that was read.
  EXPECT_EQ(result.err.rfind(out + ": ", 0), 0u) << result.err;
  EXPECT_EQ(lines_in(result.err), 1u);
  EXPECT_EQ(contents(out), former);

  result = run({"format", library, "-o", path("missing/out.xml")});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err.rfind(path("missing/out.xml") + ": ", 0), 0u) << result.err;
}

TEST_F(Cli, FailedWriteToStandardOutputIsAnError) {
  struct stat info;
  // Every write to this device fails as if the disk were full. It does not exist on every system,
  // hence the skip.
  if (stat("/dev/full", &info) != 0 || !S_ISCHR(info.st_mode)) GTEST_SKIP() << "no /dev/full";
  Invocation invocation;
  invocation.arguments = {"format", whole_library()};
  invocation.stdout_file = "/dev/full";
  Result result = run_with(invocation);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("standard output"), std::string::npos) << result.err;
  EXPECT_EQ(lines_in(result.err), 1u);
}

// ---- find ----------------------------------------------------------------

TEST_F(Cli, FindPrintsEachMatchAsTheLibraryWritesIt) {
  // The library declares its namespace on an element above the titles. Each match is printed with
  // that declaration added, so that it stands as a document of its own.
  Result result = run({"find", kLibrary, "title"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "<title xmlns=\"urn:example:library\">Dubliners</title>\n"
            "<title xmlns=\"urn:example:library\">Ficciones</title>\n"
            "<title xmlns=\"urn:example:library\">L'\xc3\x89tranger</title>\n");

  // Each match as a document of its own, indented from its own start.
  Tree tree(read_runs(kLibrary));
  std::string expected;
  GList *books = dendrel_find_tags(tree.get(), "book");
  for (GList *link = books; link; link = link->next)
    expected += written_of(static_cast<DendrelNode *>(link->data));
  // Frees only the links of the list; the nodes belong to the tree.
  g_list_free(books);
  EXPECT_EQ(run({"find", kLibrary, "book"}).out, expected);
  EXPECT_EQ(run({"find", kLibrary, "library"}).out, written_of(tree.get()));
  // Without namespace processing the prefix is simply part of the name, so the search is for
  // x:note and no declaration is added.
  EXPECT_EQ(run({"find", "--no-ns", kLibrary, "x:note"}).out, "<x:note>first edition</x:note>\n");
}

TEST_F(Cli, FindFiltersByOneAttribute) {
  // An equals sign with nothing after it asks for an empty value, not for mere presence: no book
  // has an empty id, so that case finds nothing. In --attr=lang=en the first equals sign belongs
  // to the option and the second separates name from value.
  struct Case {
    std::vector<std::string> arguments;
    std::string ids;  // the id attributes of the matches, in order
  } cases[] = {
      {{"book"}, "b1 b2 b3"},
      {{"book", "--attr", "lang"}, "b1 b3"},
      {{"book", "--attr", "lang=fr"}, "b3"},
      {{"book", "--attr=lang=en"}, "b1"},
      {{"book", "--without", "lang"}, "b2"},
      {{"book", "--attr", "id="}, ""},
      {{"book", "--attr", "id=b2"}, "b2"},
      {{"book", "--without", "id"}, ""},
  };
  for (const Case &c : cases) {
    std::vector<std::string> arguments{"find", kLibrary};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Result result = run(arguments);
    std::string ids;
    // The space before id keeps the search from matching an attribute whose name merely ends in
    // these letters. The pattern is 5 characters long, so a hit at 10 has its value at 15, and
    // with the closing quote at 17 the value is 2 characters.
    for (std::size_t at = result.out.find(" id=\""); at != std::string::npos;
         at = result.out.find(" id=\"", at + 1)) {
      std::size_t start = at + 5;
      ids +=
          (ids.empty() ? "" : " ") + result.out.substr(start, result.out.find('"', start) - start);
    }
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(result.status, c.ids.empty() ? 1 : 0);
    arguments.push_back("--count");
    Result counted = run(arguments);
    // The ids are separated by single spaces, so there is one more id than there are spaces: "b1
    // b3" has one space and stands for 2 matches. The empty string is handled apart, as it would
    // otherwise count as 1.
    std::size_t matches = c.ids.empty() ? 0 : 1 + std::count(c.ids.begin(), c.ids.end(), ' ');
    EXPECT_EQ(counted.out, std::to_string(matches) + "\n");
    EXPECT_EQ(counted.status, matches ? 0 : 1);
  }
}

TEST_F(Cli, FindWithoutMatchExitsOne) {
  // No match is not an error: it shows only in the status, with nothing on either stream.
  Result result = run({"find", kLibrary, "magazine"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  // The element b has already been opened when the fault is met. The tags take columns 1 to 3 and
  // 4 to 6, the end tag starts at 7, and its name is at 9.
  std::string bad = fixture("bad.xml", "<a><b></a>");
  result = run({"find", bad, "b"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");  // no match is printed from a partial tree
  EXPECT_EQ(result.err, bad + ":1:9: mismatched tag\n");
}

TEST_F(Cli, FindWhereNamesEachMatchsStartTag) {
  // The prefix is the file, line and column of the match's start tag, followed by the element just
  // as find prints it without the option.
  Result result = run({"find", "--where", kLibrary, "author"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string author = "<author xmlns=\"urn:example:library\">";
  EXPECT_EQ(result.out, kLibrary + ":7:7: " + author + "James Joyce</author>\n" + kLibrary +
                            ":11:7: " + author + "Jorge Luis Borges</author>\n" + kLibrary +
                            ":17:7: " + author + "Albert Camus</author>\n");
}

// ---- select --------------------------------------------------------------

TEST_F(Cli, SelectPrintsElementsAttributesOrTexts) {
  Tree tree(dendrel_load_file(kLibrary.c_str()));
  GList *fr = dendrel_select(tree.get(), "//book[@lang='fr']", nullptr);
  // Has to be an ASSERT, because the next line reads the list's first link.
  ASSERT_NE(fr, nullptr);
  std::string french = written_of(static_cast<DendrelNode *>(fr->data));
  g_list_free(fr);
  // In these paths a plain name finds elements of the library's default namespace, while an
  // element of another one is named by a prefix or by its URI in braces. Elements are printed as
  // markup, attribute values and texts one to a line, and an expression as its number, string or
  // truth value.
  struct Case {
    std::vector<std::string> arguments;  // before FILE PATH
    std::string path;
    std::string out;
  } cases[] = {
      {{}, "//book[@lang='fr']", french},
      {{}, "shelf[last()]/book", french},
      {{}, "shelf[2]/book/title",
       "<title xmlns=\"urn:example:library\">L'\xc3\x89tranger</title>\n"},
      {{}, "//book/title/text()", "Dubliners\nFicciones\nL'\xc3\x89tranger\n"},
      {{}, "shelf/book[author='Jorge Luis Borges']/title / text()", "Ficciones\n"},
      {{}, "//book/@id", "b1\nb2\nb3\n"},
      {{}, "//@lang", "en\nfr\n"},  // only the elements that have it
      {{}, "//book//@id", "b1\nb2\nb3\n"},
      {{}, "@xmlns", ""},
      {{}, "/library/shelf[@floor='1']/@id", "a\n"},
      {{}, "/@id", ""},  // the place above the top element has no attributes
      {{}, "//{urn:example:extra}note/text()", "first edition\n"},
      // The document's own prefixes, or those given.
      {{}, "//x:note", "<x:note xmlns:x=\"urn:example:extra\">first edition</x:note>\n"},
      {{"-N", "e=urn:example:extra"}, "//e:note/text()", "first edition\n"},
      {{"-N", "e=urn:example:extra", "-N", "l=urn:example:library"}, "count(//l:book/e:note)",
       "1\n"},
      {{}, "count(//book)", "3\n"},
      {{}, "sum(//shelf/@floor) + 0.5", "1.5\n"},
      {{}, "string(//book[2]/title)", "Ficciones\n"},
      {{}, "(//book)[3]/author = 'Albert Camus'", "true\n"},
      {{}, "(//book)[last()]/@id | //book[1]/@id", "b1\nb3\n"},
      {{"--no-ns"}, "//x:note/text()", "first edition\n"},
      {{"--no-ns"}, "/library/@xmlns:x", "urn:example:extra\n"},
      {{"--count"}, "//book", "3\n"},
      {{"--count"}, "//@lang", "2\n"},
      {{"--count"}, "//magazine", "0\n"},
      {{}, "//magazine", ""},
      {{}, "//book/@isbn", ""},
      {{}, "//shelf/text()", ""},
  };
  for (const Case &c : cases) {
    std::vector<std::string> arguments{"select"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    arguments.push_back(kLibrary);
    arguments.push_back(c.path);
    SCOPED_TRACE(testing::PrintToString(arguments));
    Result result = run(arguments);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    // A count of 0 is printed, yet exits 1 like an empty result, so a script can go by the status
    // alone.
    bool nothing = c.out.empty() || c.out == "0\n";
    EXPECT_EQ(result.status, nothing ? 1 : 0);
  }
}

TEST_F(Cli, SelectWherePrefixesFileLineAndColumn) {
  // A value is placed by the start tag of its element. The text of the note is therefore reported
  // at 18:7, the same position as the note itself.
  Result result = run({"select", "--where", kLibrary, "//book/@id"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kLibrary + ":5:5: b1\n" + kLibrary + ":9:5: b2\n" + kLibrary + ":15:5: b3\n");
  result = run({"select", "--where", kLibrary, "//x:note/text()"});
  EXPECT_EQ(result.out, kLibrary + ":18:7: first edition\n");
  result = run({"select", "--where", "--no-ns", kLibrary, "//x:note"});
  EXPECT_EQ(result.out, kLibrary + ":18:7: <x:note>first edition</x:note>\n");
  result = run({"select", "--where", kLibrary, "/library"});
  // Only the start is compared, since the whole library follows: the 18 characters after the file
  // name are 6 for the position with its colons and space, and 12 for the beginning of the tag.
  EXPECT_EQ(result.out.substr(0, kLibrary.size() + 18), kLibrary + ":3:1: <library xml");
  Invocation piped;
  piped.arguments = {"select", "--where", "-", "//shelf/@id"};
  piped.stdin_file = kLibrary;
  result = run_with(piped);
  EXPECT_EQ(result.out, "<stdin>:4:3: a\n<stdin>:14:3: b\n");
  // Counting ignores --where.
  EXPECT_EQ(run({"select", "--where", "--count", kLibrary, "//book"}).out, "3\n");
}

TEST_F(Cli, SelectShowsWhereAPathIsMalformed) {
  // The number is the column of the fault, counted from 1. Below it comes the path, indented by 2,
  // with a caret under that column: fault 11 puts the caret after 2 + 10 = 12 spaces. Columns
  // count characters, not bytes, so the two-byte letter takes one. A tab in the path is repeated
  // in the caret's line, so that both lines stay aligned.
  const struct {
    const char *path;
    const char *err;
  } cases[] = {
      {"//book[@id", "11: expected ']'\n  //book[@id\n            ^\n"},
      {"//book/@", "9: expected an attribute name\n  //book/@\n          ^\n"},
      {"count(", "7: expected an expression\n  count(\n        ^\n"},
      {"//book[frob()]", "8: unknown function 'frob'\n  //book[frob()]\n         ^\n"},
      {"\xc3\xa9[", "3: expected an expression\n  \xc3\xa9[\n    ^\n"},
      {"a\t[@b=]", "7: expected a step, a value or '('\n  a\t[@b=]\n   \t    ^\n"},
      {"", "1: expected an expression\n  \n  ^\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    // The path is judged before the file is read.
    Result result = run({"select", path("missing.xml"), c.path});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, std::string("dendrel select: malformed path: ") + c.err);
  }
}

// An unbound prefix exits 2 with the caret: at once with -N, once the
// document shows what is in scope without.
TEST_F(Cli, SelectReportsAnUnboundPrefix) {
  const char *err = "dendrel select: malformed path: 3: unbound prefix 'svg'\n  //svg:rect\n    ^\n";
  Result result = run({"select", kLibrary, "//svg:rect"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, err);
  // The file is missing on purpose: getting this message and not one about opening the file shows
  // that the prefix was judged first.
  result = run({"select", "-N", "x=urn:x", path("missing.xml"), "//svg:rect"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, err);
  result = run({"select", "-N", "nothing", kLibrary, "//a"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("-N takes PREFIX=URI"), std::string::npos) << result.err;
}

// ---- check ---------------------------------------------------------------

TEST_F(Cli, CheckReportsOneLinePerRejectedFile) {
  std::string good = fixture("good.xml", "<a><b/></a>");
  std::string mismatch = fixture("mismatch.xml", "<a>\n  <b>\n  </c>\n</a>");
  std::string unbound = fixture("unbound.xml", "<doc>\n<p:x/></doc>");
  // A lone byte 0xff is not valid UTF-8. It follows the three characters of the start tag, hence
  // the position 1:4 expected below.
  std::string bytes = fixture("bytes.xml", "<a>\xff</a>");
  std::string empty = fixture("empty.xml", "");

  Result result = run({"check", good, kLibrary});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out + result.err, "");

  // The accepted file stands among rejected ones to show that it adds no line, that a rejection
  // does not stop the run, and that messages follow the order of the arguments.
  result = run({"check", mismatch, good, unbound, bytes, empty});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, mismatch + ":3:5: mismatched tag\n" + unbound + ":2:1: unbound prefix\n" +
                            bytes + ":1:4: not well-formed (invalid token)\n" + empty +
                            ":1:1: no element found\n");

  // Without namespace processing p:x is an ordinary name, so nothing is left unbound.
  EXPECT_EQ(run({"check", "--no-ns", unbound}).status, 0);

  // A file that cannot be read outranks a rejected one.
  result = run({"check", mismatch, path("missing.xml"), dir_});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, mismatch + ":3:5: mismatched tag\n" + path("missing.xml") +
                            ": cannot open: No such file or directory\n" + dir_ +
                            ": is a directory\n");
}

// Every file of the conformance suite, documents, DTDs and all: the program
// never crashes, and reports exactly the files the library rejects.
TEST_F(Cli, CheckOnTheWholeCorpus) {
  if (corpus_dir().empty()) GTEST_SKIP() << kNoCorpus;
  std::vector<std::string> files = files_below(corpus_dir());
  ASSERT_FALSE(files.empty()) << "no file under " << corpus_dir();
  // Batches save starting one process per file, and they keep each argument list bounded.
  const std::size_t kBatch = 250;
  for (std::size_t first = 0; first < files.size(); first += kBatch) {
    std::vector<std::string> arguments{"check"};
    std::string expected;
    for (std::size_t i = first; i < files.size() && i < first + kBatch; ++i) {
      arguments.push_back(files[i]);
      GError *error = nullptr;
      Tree tree(dendrel_load_file_full(files[i].c_str(), DENDREL_PARSE_DEFAULT, &error));
      // For a file, the library's message already begins with the path and position, so only the
      // newline is added.
      if (error) expected += std::string(error->message) + "\n";
      g_clear_error(&error);
    }
    Result result = run(arguments);
    // An ASSERT, so that the first batch that differs ends the test. Its first file is shown as a
    // clue to which batch it was. An expected status of 0 or 1 also means that no file may turn
    // out to be unreadable.
    ASSERT_EQ(result.status, expected.empty() ? 0 : 1) << files[first];
    ASSERT_EQ(result.err, expected);
  }
}

// select --count and check read with the streaming reader, from a file and
// from a pipe: the output is what the whole tree gives.
TEST_F(Cli, StreamedCountAndCheckAsTheWholeTreeCorpus) {
  if (corpus_dir().empty()) GTEST_SKIP() << kNoCorpus;
  std::vector<std::string> files = files_below(corpus_dir(), ".xml");
  // Takes every twentieth document, as each one costs several runs of the program.
  for (std::size_t i = 0; i < files.size(); i += 20) {
    const std::string &file = files[i];
    GError *error = nullptr;
    Tree tree(dendrel_load_file_full(file.c_str(), DENDREL_PARSE_TEXT_RUNS, &error));
    std::string expected_err = error ? std::string(error->message) + "\n" : "";
    g_clear_error(&error);
    guint count = 0;
    if (tree) {
      // The path picks each element that is the second element child of its parent, so the
      // streaming reader has to keep count of positions at every depth.
      GList *found = dendrel_select(tree.get(), "//*[2]", nullptr);
      count = g_list_length(found);
      g_list_free(found);
    }
    Result counted = run({"select", "--count", file, "//*[2]"});
    EXPECT_EQ(counted.out, tree ? std::to_string(count) + "\n" : "") << file;
    EXPECT_EQ(counted.err, expected_err) << file;
    // Both a refused document and a count of zero exit 1.
    EXPECT_EQ(counted.status, tree && count ? 0 : 1) << file;

    // stats, streamed, against the tree read whole.
    Result stats = run({"stats", file});
    // Read again without text runs, so that the text can be added up from the text field of each
    // node.
    Tree plain_text(dendrel_load_file_full(file.c_str(), DENDREL_PARSE_DEFAULT, nullptr));
    if (plain_text) {
      guint64 elements = 0, text_bytes = 0;
      GList *all = dendrel_get_all_tags(plain_text.get());
      for (GList *link = all; link; link = link->next) {
        auto *node = static_cast<DendrelNode *>(link->data);
        ++elements;
        // strlen counts bytes, not characters, which is the unit stats reports: an accented letter
        // in UTF-8 adds 2.
        if (node->text) text_bytes += std::strlen(node->text);
      }
      g_list_free(all);
      EXPECT_EQ(stats.out.substr(0, stats.out.find('\n')), "elements: " + std::to_string(elements))
          << file;
      EXPECT_NE(stats.out.find("text bytes: " + std::to_string(text_bytes) + "\n"), std::string::npos)
          << file;
      EXPECT_EQ(stats.status, 0) << file;
    } else {
      EXPECT_EQ(stats.out, "") << file;
      EXPECT_NE(stats.status, 0) << file;
    }
    std::string bytes = contents(file);
    Invocation piped;
    piped.arguments = {"check", "-"};
    piped.stdin_data = &bytes;
    Result checked = run_with(piped);
    GError *parse_error = nullptr;
    Tree parsed(dendrel_parse_data(bytes.data(), static_cast<gssize>(bytes.size()),
                                   DENDREL_PARSE_DEFAULT, &parse_error));
    // A document parsed from memory has no file name, so the library's message starts with the
    // position and the program's name for standard input goes before it. Without an error both
    // sides are empty.
    EXPECT_EQ(checked.err, parse_error ? "<stdin>:" + std::string(parse_error->message) + "\n" : "")
        << file;
    g_clear_error(&parse_error);
  }
}

// The progress display: asked for, it ends by erasing its line; refused, or
// by default when standard error is no terminal, nothing is shown.
TEST_F(Cli, ProgressOnlyWhenAskedOrOnATerminal) {
  std::string file = fixture("p.xml", "<a><b/><b/></a>");
  for (const char *command : {"check", "stats"}) {
    Result shown = run({command, "--progress", file});
    EXPECT_EQ(shown.status, 0) << command;
    EXPECT_NE(shown.err.find(file + ": "), std::string::npos) << command;
    EXPECT_NE(shown.err.find(" of "), std::string::npos) << command;
    // The last four bytes are a carriage return and the terminal sequence that clears to the end
    // of the line, so no progress text is left on the screen.
    EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\033[K") << command;
    // The empty choice stands for giving neither option. Standard error is a file in these runs,
    // so the default has to be silence.
    for (const char *choice : {"--no-progress", ""}) {
      std::vector<std::string> arguments{command, file};
      if (*choice) arguments.insert(arguments.begin() + 1, choice);
      EXPECT_EQ(run(arguments).err, "") << command << " " << choice;
    }
  }
  Result counted = run({"select", "--count", "--progress", file, "//b"});
  EXPECT_EQ(counted.out, "2\n");
  EXPECT_NE(counted.err.find(" of "), std::string::npos);
  // find streams too; format reads whole, faithfully, and shows that read.
  Result found = run({"find", "--progress", file, "b"});
  EXPECT_EQ(found.out, "<b></b>\n<b></b>\n");
  EXPECT_NE(found.err.find(" of "), std::string::npos);
  std::string big = "<a>";
  for (int i = 0; i < 20000; ++i) big += "<b n='" + std::to_string(i) + "'/><!-- c -->";
  big += "</a>\n";
  std::string big_file = fixture("big.xml", big);
  // The run without progress is the reference: the display must not change a byte of the output.
  Result plain = run({"format", big_file});
  // The same document is read by name and through a pipe. Both have to show an amount in MB while
  // they read.
  for (const std::string &input : {big_file, std::string("-")}) {
    Invocation invocation;
    invocation.arguments = {"format", "--progress", input};
    if (input == "-") invocation.stdin_data = &big;
    Result formatted = run_with(invocation);
    EXPECT_EQ(formatted.status, 0) << input;
    EXPECT_EQ(formatted.out, plain.out) << input;
    EXPECT_NE(formatted.err.find(" MB"), std::string::npos) << input;
    EXPECT_EQ(formatted.err.substr(formatted.err.size() - 4), "\r\033[K") << input;
  }
  EXPECT_EQ(run({"format", "--no-progress", big_file}).err, "");
}

TEST_F(Cli, SelectVerboseSaysWhenItReadsWhole) {
  std::string file = fixture("v.xml", "<a><b/><b><c/></b></a>");
  Result streamed = run({"select", "--count", "--verbose", file, "//b"});
  EXPECT_EQ(streamed.out, "2\n");
  EXPECT_EQ(streamed.err, "");
  // Whether b has a child c is not yet known when its start tag is read, so this predicate makes
  // the program build the tree. The plain path before it needs no such look ahead.
  Result whole = run({"select", "--count", "--verbose", file, "//b[c]"});
  EXPECT_EQ(whole.out, "1\n");
  EXPECT_NE(whole.err.find("reading the whole document: a predicate on children"), std::string::npos)
      << whole.err;
  // Elements and values of one last step are printed streamed too.
  for (const char *path : {"//b", "//b/@x", "/a/b/text()"})
    EXPECT_EQ(run({"select", "--verbose", file, path}).err, "") << path;
  // Each case has its own reason for reading the whole document, and the message has to give that
  // one.
  const struct {
    std::vector<std::string> options;
    const char *path, *reason;
  } read_whole[] = {
      {{}, "//b/@x[.='1']", "the values are not those of one last step"},
      {{}, "count(//b)", "the expression gives no elements or values"},
      {{"-N", "p=urn:p"}, "//b", "prefixes given with -N"},
      {{"--whole"}, "//b", "--whole is given"},
  };
  for (const auto &c : read_whole) {
    std::vector<std::string> arguments{"select", "--verbose"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(file);
    arguments.push_back(c.path);
    Result result = run(arguments);
    EXPECT_NE(result.err.find(std::string("reading the whole document: ") + c.reason),
              std::string::npos)
        << c.path << ": " << result.err;
  }
}

// ---- streamed find and select ---------------------------------------------

class CliStream : public Cli {
 public:
  using Cli::run;
  using Cli::run_with;
};

// Runs a command as it comes, streamed, and with --whole, which reads the
// tree first; "" when the two give the same output, messages and status.
std::string streamed_against_whole(CliStream &cli, const std::vector<std::string> &command,
                                   const std::string &file, const std::string &last,
                                   const std::string *piped = nullptr) {
  // Index 0 holds the streamed run and index 1 the one with --whole, following the order of the
  // loop.
  std::vector<Result> results;
  for (bool whole : {false, true}) {
    Invocation invocation;
    invocation.arguments = command;
    // The option goes right after the command's name, so command must not be empty.
    if (whole) invocation.arguments.insert(invocation.arguments.begin() + 1, "--whole");
    invocation.arguments.push_back(piped ? "-" : file);
    invocation.arguments.push_back(last);
    // A null pointer leaves the default input in place, and the file is then read by its name.
    invocation.stdin_data = piped;
    results.push_back(cli.run_with(invocation));
  }
  const Result &streamed = results[0], &whole = results[1];
  std::string label = testing::PrintToString(command) + " " + file + " " + last + ": ";
  // The first difference found is returned as text, so that a failing comparison with the empty
  // string prints which command went wrong and how.
  if (streamed.status != whole.status)
    return label + "status " + std::to_string(streamed.status) + " instead of " +
           std::to_string(whole.status) + " " + streamed.err;
  if (streamed.err != whole.err) return label + "messages\n" + streamed.err + "instead of\n" + whole.err;
  if (streamed.out != whole.out) return label + "output\n" + streamed.out + "instead of\n" + whole.out;
  return "";
}

// Matches inside matches, prefixes declared above the match, values and
// texts of nested elements, positions: each as the whole tree gives it,
// from a file and from a pipe, in both modes.
TEST_F(CliStream, FindAndSelectAsTheWholeTree) {
  // An a lies inside another a, which has text before and after it. The prefix p is bound to a
  // different URI on the last a, and q is declared on s, above the matches that need it.
  const std::string document =
      "<r xmlns:p='urn:p' xmlns='urn:d'>\n"
      " <s xmlns:q='urn:q'>\n"
      "  <a id='1' p:x='one'>t1<a id='2' q:y='two'>t2<p:b/></a>after<b/></a>\n"
      "  <a id='3'><q:c p:z='3'>c3</q:c></a>\n"
      " </s>\n"
      " <a p:x='4' xmlns:p='urn:p4'><b>b4</b></a><b/>\n"
      "</r>\n";
  std::string file = fixture("nested.xml", document);
  // The first list of each entry is the command with its options. The second holds the names or
  // paths to try, one per run.
  const std::vector<std::vector<std::string>> commands[] = {
      {{"find"}, {"a", "b", "c", "r", "s", "none"}},
      {{"find", "--attr", "id"}, {"a"}},
      {{"find", "--attr", "id=2"}, {"a"}},
      {{"find", "--without", "id"}, {"a", "b"}},
      {{"find", "--where", "--count"}, {"a"}},
      {{"select"},
       {"//a", "/r/s/a", "//a[2]", "//a[@id='2']", "//b", "//*", "/*", "//s//*", "//a/@id", "//a/@*",
        "//a/text()", "//b/text()", "/r/*/a[1]/@{urn:p}x", "//{urn:q}c", "//a[@id!='1']//b"}},
      {{"select", "--where"}, {"//a", "//a/@id", "//*/text()"}},
      {{"select", "--count"}, {"//a", "//a/@*", "//a/text()", "//none"}},
  };
  for (const auto &table : commands)
    for (const std::string &last : table[1])
      for (const char *mode : {"", "--no-ns"}) {
        std::vector<std::string> command = table[0];
        if (*mode) command.push_back(mode);
        EXPECT_EQ(streamed_against_whole(*this, command, file, last), "");
        EXPECT_EQ(streamed_against_whole(*this, command, file, last, &document), "");
      }
  // What the streamed prints, to be sure it is not the same wrong thing.
  Result find = run({"find", file, "a"});
  // The attributes as written come first, then the declarations from r and s that the match needs
  // to stand alone.
  EXPECT_NE(find.out.find("<a id=\"1\" p:x=\"one\" xmlns=\"urn:d\" xmlns:p=\"urn:p\" "
                          "xmlns:q=\"urn:q\">"),
            std::string::npos)
      << find.out;
  EXPECT_EQ(run({"select", file, "//a/@id"}).out, "1\n2\n3\n");
  // Values come grouped by element, in the order of the start tags. In the document t2 stands
  // before the text after, but it belongs to the inner a, so a streaming reader cannot simply
  // print each text as it meets it.
  EXPECT_EQ(run({"select", file, "//a/text()"}).out, "t1\nafter\nt2\n");
}

// Results found before a fault are not printed: a refused document prints
// nothing, as when it is read whole, and its matches' faults neither.
TEST_F(CliStream, ARefusedDocumentPrintsNoResults) {
  // Two complete matches come before the end of input, where b and r are still open. This is the
  // case in which a streaming reader has results at hand before it meets the fault.
  const std::string document = "<r><a>1</a><a>2</a><b>";
  std::string file = fixture("broken.xml", document);
  for (const std::vector<std::string> &command :
       std::vector<std::vector<std::string>>{{"find"}, {"select"}, {"select", "--count"}}) {
    std::string last = command[0] == "find" ? "a" : "//a";
    EXPECT_EQ(streamed_against_whole(*this, command, file, last), "");
    EXPECT_EQ(streamed_against_whole(*this, command, file, last, &document), "");
    // Only the command's name is used here, so the entry with --count is run as a plain select.
    Result result = run({command[0], file, last});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind(file + ":1:", 0), 0u) << result.err;
  }
}

// A fortieth of the suite and every document that declares namespaces, in
// both modes, streamed against --whole; split in three so that ctest runs
// them side by side.
using Runs = std::vector<std::pair<std::vector<std::string>, std::string>>;

// The function it is given receives the tree of each chosen document and returns the runs to try,
// each a command and its last argument. Each run is made streamed and whole, with namespaces and
// without.
void streamed_corpus(CliStream &cli, const std::function<Runs(DendrelNode *)> &runs_of) {
  bool quick = g_getenv("DENDREL_QUICK") != nullptr;
  std::size_t index = 0;
  for (const std::string &file : files_below(corpus_dir(), ".xml")) {
    bool declares = contents(file).find("xmlns") != std::string::npos;
    // The index goes up for every file, also for those skipped. A file is left out only when it is
    // neither a multiple of the step nor one that mentions xmlns. DENDREL_QUICK widens the step
    // from 40 to 200.
    if (index++ % (quick ? 200 : 40) && !declares) continue;
    for (bool no_ns : {false, true}) {
      Tree tree(read_runs(file, no_ns ? DENDREL_PARSE_NO_NS : DENDREL_PARSE_DEFAULT));
      // Each pair is copied, so adding the option changes only this round's command.
      for (auto [command, last] : runs_of(tree.get())) {
        if (no_ns) command.push_back("--no-ns");
        EXPECT_EQ(streamed_against_whole(cli, command, file, last), "");
      }
    }
  }
}

TEST_F(CliStream, FindAsTheWholeTreeCorpus) {
  if (corpus_dir().empty()) GTEST_SKIP() << kNoCorpus;
  // The name of the last element, and of the first with an attribute.
  streamed_corpus(*this, [](DendrelNode *root) {
    // These names are used when the tree offers none of its own, so that every document is still
    // searched for something.
    std::string last = "doc", attributed = "doc", attribute = "id";
    GList *all = dendrel_get_all_tags(root);
    for (GList *link = all; link; link = link->next) {
      auto *node = static_cast<DendrelNode *>(link->data);
      // A node without a name has nothing to search for.
      if (!node->name) continue;
      last = node->name;
      if (node->attributes && attributed == "doc") {
        attributed = node->name;
        attribute = static_cast<DendrelAttribute *>(node->attributes->data)->name;
      }
    }
    g_list_free(all);
    // The names come from the document itself, so the searches usually have matches to compare.
    // The last element checks that the reader goes on to the end, and the attribute serves both
    // the filter that wants it and the one that excludes it.
    return Runs{{{"find", "--where"}, last},
                {{"find"}, attributed},
                {{"find", "--attr", attribute}, attributed},
                {{"find", "--without", attribute}, attributed}};
  });
}

TEST_F(CliStream, SelectElementsAsTheWholeTreeCorpus) {
  if (corpus_dir().empty()) GTEST_SKIP() << kNoCorpus;
  streamed_corpus(*this, [](DendrelNode *) {
    // The same three paths serve every document: one by depth, one by position among siblings and
    // one by the presence of an attribute.
    return Runs{{{"select", "--where"}, "/*/*"}, {{"select"}, "//*[2]"}, {{"select"}, "//*[@id]"}};
  });
}

TEST_F(CliStream, SelectValuesAsTheWholeTreeCorpus) {
  if (corpus_dir().empty()) GTEST_SKIP() << kNoCorpus;
  streamed_corpus(*this, [](DendrelNode *) {
    // Attribute values anywhere, texts at a fixed depth, and texts counted without being printed.
    return Runs{{{"select", "--where"}, "//*/@*"},
                {{"select"}, "/*/*/text()"},
                {{"select", "--count"}, "//*[1]/text()"}};
  });
}

// ---- stats ---------------------------------------------------------------

TEST_F(Cli, StatsCountsTheDocument) {
  // Names are listed by falling count and, where counts are equal, in alphabetical order of the
  // whole name with its URI. The counts add up to the elements: 3 + 3 + 3 + 2 + 1 + 1 = 13.
  Result result = run({"stats", kLibrary});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "elements: 13\n"
            "depth: 4\n"
            "attributes: 8\n"
            "text bytes: 82\n"
            "names: 6\n"
            "  3 {urn:example:library}author\n"
            "  3 {urn:example:library}book\n"
            "  3 {urn:example:library}title\n"
            "  2 {urn:example:library}shelf\n"
            "  1 {urn:example:extra}note\n"
            "  1 {urn:example:library}library\n");
  // The library's two namespace declarations now count as attributes, which makes 10 of the 8. The
  // last two names change places, as they are now sorted by prefix and name and not by URI.
  result = run({"stats", "--no-ns", kLibrary});
  EXPECT_EQ(result.out,
            "elements: 13\n"
            "depth: 4\n"
            "attributes: 10\n"
            "text bytes: 82\n"
            "names: 6\n"
            "  3 author\n"
            "  3 book\n"
            "  3 title\n"
            "  2 shelf\n"
            "  1 library\n"
            "  1 x:note\n");
}

TEST_F(Cli, StatsOnAMillionDeepDocument) {
  // One element in another, a million deep. Code that called itself once per level would run out
  // of stack here, whether in reading, counting or releasing.
  std::string document;
  for (int i = 0; i < 1000000; ++i) document += "<d>";
  for (int i = 0; i < 1000000; ++i) document += "</d>";
  std::string deep = fixture("deep.xml", document);
  Result result = run({"stats", deep});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "elements: 1000000\ndepth: 1000000\nattributes: 0\ntext bytes: 0\nnames: 1\n"
            "  1000000 d\n");
}

// ---- options, usage and help ---------------------------------------------

TEST_F(Cli, HelpAndVersionForTheProgramAndEachCommand) {
  // The empty name stands for the program itself, run with only the option. Its help is then
  // checked for the program's name alone.
  for (const char *command : {"", "format", "find", "check", "stats", "select"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> prefix;
    if (*command) prefix.push_back(command);
    auto with = [&](const char *option) {
      std::vector<std::string> arguments = prefix;
      arguments.push_back(option);
      return arguments;
    };
    Result help = run(with("--help"));
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage:"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find(std::string("dendrel ") + command), std::string::npos);
    Result version = run(with("--version"));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "dendrel " + std::to_string(DENDREL_VERSION_MAJOR) + "." +
                               std::to_string(DENDREL_VERSION_MINOR) + "." +
                               std::to_string(DENDREL_VERSION_MICRO) + "\n");
  }
  EXPECT_NE(run({"--help"}).out.find("stats"), std::string::npos);
  EXPECT_NE(run({"find", "--help"}).out.find("--without"), std::string::npos);
  EXPECT_NE(run({"find", "--help"}).out.find("--where"), std::string::npos);
  EXPECT_NE(run({"--help"}).out.find("select"), std::string::npos);
  std::string select_help = run({"select", "--help"}).out;
  for (const char *part : {"--where", "--count", "--no-ns", "last()", "text()", "@NAME"})
    EXPECT_NE(select_help.find(part), std::string::npos) << part;
}

TEST_F(Cli, UsageErrorsExitTwoWithOneLine) {
  // The first case has no arguments at all. The find cases refuse both filters at once, a filter
  // without a name, and a value after --without, which takes only a name.
  const std::vector<std::string> cases[] = {
      {},
      {"frobnicate"},
      {"--bogus"},
      {"format", "--bogus"},
      {"format", kLibrary, kLibrary},
      {"format", "-o"},
      {"find", kLibrary},
      {"find", kLibrary, "book", "extra"},
      {"find", kLibrary, "book", "--attr", "lang", "--without", "id"},
      {"find", kLibrary, "book", "--attr", "=x"},
      {"find", kLibrary, "book", "--without", "lang=en"},
      {"check"},
      {"stats"},
      {"stats", kLibrary, kLibrary},
      {"select", kLibrary},
      {"select", kLibrary, "book", "extra"},
      {"select", "--bogus", kLibrary, "book"},
  };
  for (const auto &arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    Result result = run(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(lines_in(result.err), 1u) << result.err;
    // A usage error begins with the program's name, whereas an error about an input begins with
    // the name of that file.
    EXPECT_EQ(result.err.rfind("dendrel", 0), 0u) << result.err;
  }
}

TEST_F(Cli, UnreadableInputExitsTwoNamingTheFile) {
  // The message names the file and gives the system's reason. Nothing may reach standard output,
  // even from a command that would print a document.
  for (const char *command : {"format", "stats"}) {
    Result result = run({command, path("missing.xml")});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, path("missing.xml") + ": cannot open: No such file or directory\n");
  }
  Result result = run({"find", dir_, "a"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, dir_ + ": is a directory\n");
}

}  // namespace

// ---- edit ----------------------------------------------------------------

const char kConf[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<!-- The system bus -->\n"
    "<busconfig>\n"
    "  <!-- Run as this user -->\n"
    "  <user>messagebus</user>\n"
    "  <policy context='default'>\n"
    "    <allow user=\"*\"/>\n"
    "    <deny own=\"*\"/>\n"
    "  </policy>\n"
    "  <limit name=\"max_replies\">128</limit>\n"
    "</busconfig>\n";

TEST_F(Cli, EditChangesOnlyWhatItEdits) {
  std::string file = path("system.conf");
  write_file(file, kConf);
  // Six edits in one run, covering all five kinds. What they do not touch keeps its bytes: the
  // document type, the comments and the single quotes around context. The new attribute gets
  // double quotes, the appended element a line of its own at its sibling's indent, and the deleted
  // one leaves no blank line.
  Result result = run({"edit", file, "--update", "//limit[@name='max_replies']", "256",
                       "--attribute", "//policy", "user", "root", "--append", "//policy", "deny",
                       "--delete", "//allow", "--rename", "//user", "owner", "--update",
                       "//policy/@context", "mandatory"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "<?xml version=\"1.0\"?>\n"
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<!-- The system bus -->\n"
            "<busconfig>\n"
            "  <!-- Run as this user -->\n"
            "  <owner>messagebus</owner>\n"
            "  <policy context='mandatory' user=\"root\">\n"
            "    <deny own=\"*\"/>\n"
            "    <deny></deny>\n"
            "  </policy>\n"
            "  <limit name=\"max_replies\">256</limit>\n"
            "</busconfig>\n");
  // Without -i or -o the result goes only to standard output.
  EXPECT_EQ(contents(file), kConf);
  // The first replacement removes the 18 characters of the context attribute with its leading
  // space. The second position is looked up in the unchanged text, so those 18 have to be taken
  // off before own is replaced by name.
  EXPECT_EQ(run({"edit", file, "--delete", "//policy/@context", "--rename", "//deny/@own",
                 "name"}).out,
            std::string(kConf).replace(std::string(kConf).find(" context='default'"), 18, "")
                .replace(std::string(kConf).find("own=") - 18, 3, "name"));
}

TEST_F(Cli, EditInPlaceOrToAFileAndItsExitStatuses) {
  std::string file = path("system.conf");
  write_file(file, kConf);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  // Nothing selected: status 1, nothing written.
  Result none = run({"edit", "-i", file, "--update", "//user", "root", "--update", "//none", "x"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "dendrel edit: //none selected nothing; nothing written\n");
  EXPECT_EQ(contents(file), kConf);
  Result in_place = run({"edit", "-i", file, "--update", "//user", "root"});
  EXPECT_EQ(in_place.status, 0) << in_place.err;
  EXPECT_EQ(in_place.out, "");
  std::string expected = kConf;
  // 10 is the length of messagebus.
  expected.replace(expected.find("messagebus"), 10, "root");
  EXPECT_EQ(contents(file), expected);
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  std::string out = path("out.conf");
  EXPECT_EQ(run({"edit", "-o", out, file, "--update", "//user", "nobody"}).status, 0);
  EXPECT_EQ(contents(file), expected);
  // The file now holds root. Searching with the angle brackets finds it as the content of an
  // element, and adding 1 steps over the bracket, so only the 4 letters are replaced.
  expected.replace(expected.find(">root<") + 1, 4, "nobody");
  EXPECT_EQ(contents(out), expected);
  // Besides incomplete commands, these cases refuse -i together with -o, the deletion of the
  // document's root element, a malformed path and a missing file. For edit a malformed path is
  // reported on one line, without the caret that select prints.
  const std::vector<std::string> usage[] = {
      {"edit"},
      {"edit", file},
      {"edit", file, "--update", "//user"},
      {"edit", "-i", "-o", out, file, "--delete", "//user"},
      {"edit", file, "--delete", "//busconfig"},
      {"edit", file, "--delete", "//["},
      {"edit", path("none.xml"), "--delete", "//user"},
  };
  for (const auto &arguments : usage) {
    Result result = run(arguments);
    EXPECT_EQ(result.status, 2) << arguments.back();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(lines_in(result.err), 1u) << result.err;
  }
  Result help = run({"edit", "--help"});
  EXPECT_EQ(help.status, 0);
  for (const char *part : {"Usage:", "dendrel edit", "--update", "--delete", "--rename",
                           "--append", "--attribute", "-i", "Exit status"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  EXPECT_NE(run({"--help"}).out.find("edit"), std::string::npos);
}

// An attribute set by dendrel edit and by lxml on real files: the canonical
// XML of the two results agrees, and every byte but the edit's stays.
TEST_F(Cli, EditAgreesWithLxml) {
  // Debian's python3, for which python3-lxml is installed.
  if (!g_file_test("/usr/bin/python3", G_FILE_TEST_IS_EXECUTABLE) ||
      system("/usr/bin/python3 -c 'import lxml' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no python3-lxml to judge dendrel edit";
  const std::string judge = DENDREL_SOURCE_DIR "/tests/lxml_edit.py";
  // The library comes first, so there is a file to compare even on a system that has none of the
  // directories' files. The loop below stops adding at ten.
  std::vector<std::string> files = {kLibrary};
  for (const char *dir : {"/usr/share/dbus-1", "/etc/fonts", "/usr/share/mime/packages"})
    for (const char *suffix : {".conf", ".xml"})
      for (const std::string &file : files_below(dir, suffix))
        if (files.size() < 10) files.push_back(file);
  std::size_t compared = 0;
  for (const std::string &file : files) {
    SCOPED_TRACE(file);
    std::string out = path("edited.xml");
    // The value holds an ampersand and a double quote, both of which have to be escaped inside the
    // attribute. No shell is involved in this run, so they reach the program as they stand.
    Result edited = run({"edit", "-o", out, file, "--attribute", "/*", "dendrel-mark", "a&b\"c"});
    if (edited.status != 0) continue;  // a document this reading refuses
    auto c14n = [&](const std::vector<std::string> &arguments) {
      std::string command = "/usr/bin/python3 '" + judge + "'";
      // This command does go through a shell. The single quotes keep the ampersand and the double
      // quote literal, so an argument must not contain a single quote itself.
      for (const std::string &argument : arguments) command += " '" + argument + "'";
      FILE *pipe = popen(command.c_str(), "r");
      std::string text;
      char buffer[4096];
      for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
      // An EXPECT is needed here, since an ASSERT cannot be used in a function that returns a
      // value. A failing script is thus reported even if its output happens to match.
      EXPECT_EQ(pclose(pipe), 0) << command;
      return text;
    };
    // The edited file is passed alone, and the source file together with the edit to make.
    // Canonical XML gives attribute order and quoting one fixed form, so only differences in
    // content can make the two texts differ.
    EXPECT_EQ(c14n({out}), c14n({file, "/*", "dendrel-mark", "a&b\"c"}));
    ++compared;
  }
  // Shows how many files were really compared, since refused documents are passed over without
  // failing the test.
  std::printf("[ lxml ] %zu files edited alike\n", compared);
}
