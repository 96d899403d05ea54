// The pull reader on documents larger than memory should matter: a
// generated catalogue of --mb megabytes (default 1024), read
//   - by expat alone, every handler empty (the floor), from the file;
//   - by the reader, every element taken and released at its END, from the
//     file and from a pipe fed by a thread that generates the bytes;
//   - the same from the file in one thread (DENDREL_PARSE_ONE_THREAD);
//   - by the reader, events only: each record skipped at its START, in two
//     threads and in one;
//   - by the reader with a filter that selects a tenth of the records;
//   - by Python's xml.etree iterparse, releasing each element at its end,
//     on the same file (when python3 is there);
//   - by `dendrel select --count - PATH` through a pipe, at --mb and at
//     --pipe-mb (default ten times as much), generated on the fly;
//   - by `dendrel select` and `dendrel find` printing what they find.
// Each row runs in a child process of its own, which reports its peak
// resident memory; the figures go to standard output as a Markdown table.
//
//   stream_scale [--mb N] [--pipe-mb N] [--data DIR] [--cli PATH]
#include <expat.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "dendrel.h"

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 18;

// One record of the catalogue; one in ten is in French.
std::string record(std::size_t i) {
  std::string id = std::to_string(i);
  return "  <book id=\"b" + id + "\" lang=\"" + (i % 10 == 3 ? "fr" : "en") +
         "\">\n    <title>Title number " + id + "</title>\n    <author>Author " +
         std::to_string(i % 977) + "</author>\n    <price currency=\"EUR\">" +
         std::to_string(5 + i % 50) + ".99</price>\n    <note>A line of text about the book, " +
         "its edition &amp; its shelf.</note>\n  </book>\n";
}

// Writes about megabytes of catalogue to fd; false when a write fails.
bool generate(int fd, std::size_t megabytes) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n";
  std::size_t written = 0, target = megabytes << 20;
  for (std::size_t i = 0; written < target; ++i) {
    out += record(i);
    if (out.size() >= kChunk) {
      if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return false;
      written += out.size();
      out.clear();
    }
  }
  out += "</catalog>\n";
  return write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
}

struct Row {
  double seconds = 0;
  long peak_kb = 0;
  std::string answer;
};

// Runs body in a child and measures its time and peak memory.
template <typename Body>
Row in_child(Body body) {
  int report[2];
  if (pipe(report) != 0) return Row{};
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    std::string answer = body();
    ssize_t ignored = write(report[1], answer.data(), answer.size());
    (void)ignored;
    _exit(0);
  }
  close(report[1]);
  char buffer[256];
  std::string answer;
  ssize_t got;
  while ((got = read(report[0], buffer, sizeof buffer)) > 0) answer.append(buffer, got);
  close(report[0]);
  int status = 0;
  struct rusage usage;
  wait4(child, &status, 0, &usage);
  Row row;
  row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  row.peak_kb = usage.ru_maxrss;
  row.answer = answer;
  return row;
}

std::string expat_floor(const std::string &path) {
  XML_Parser parser = XML_ParserCreateNS(nullptr, '*');
  XML_SetElementHandler(parser, [](void *, const XML_Char *, const XML_Char **) {},
                        [](void *, const XML_Char *) {});
  XML_SetCharacterDataHandler(parser, [](void *, const XML_Char *, int) {});
  int fd = open(path.c_str(), O_RDONLY);
  for (;;) {
    void *room = XML_GetBuffer(parser, kChunk);
    ssize_t got = read(fd, room, kChunk);
    if (XML_ParseBuffer(parser, static_cast<int>(got > 0 ? got : 0), got <= 0) != XML_STATUS_OK)
      break;
    if (got <= 0) break;
  }
  close(fd);
  std::string verdict = XML_GetErrorCode(parser) == XML_ERROR_NONE ? "ok" : "refused";
  XML_ParserFree(parser);
  return verdict;
}

enum class Use { take_all, skip_records, filter_tenth };

std::string read_with(DendrelReader *reader, Use use) {
  if (use == Use::filter_tenth) dendrel_reader_set_filter(reader, "/catalog/book[@lang='fr']", nullptr);
  std::size_t events = 0;
  DendrelReaderEvent event;
  while ((event = dendrel_reader_next(reader, nullptr)) > 0) {
    ++events;
    DendrelNode *node = dendrel_reader_node(reader);
    if (event == DENDREL_READER_START) {
      if (use == Use::skip_records && node->depth == 1) dendrel_reader_skip(reader);
      continue;
    }
    if (use != Use::skip_records) dendrel_free_tree(dendrel_reader_take(reader));
  }
  std::string answer = event == DENDREL_READER_DONE ? std::to_string(events) + " events" : "error";
  dendrel_reader_free(reader);
  return answer;
}

std::string from_pipe(std::size_t megabytes, Use use) {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  std::thread writer([&] {
    generate(ends[1], megabytes);
    close(ends[1]);
  });
  std::string answer = read_with(dendrel_reader_new_fd(ends[0], DENDREL_PARSE_DEFAULT, nullptr), use);
  writer.join();
  close(ends[0]);
  return answer;
}

// A command reading a pipe that a generating child writes.
std::string piped_command(const std::string &command, std::size_t megabytes) {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  pid_t writer = fork();
  if (writer == 0) {
    close(ends[0]);
    generate(ends[1], megabytes);
    _exit(0);
  }
  close(ends[1]);
  dup2(ends[0], 0);
  close(ends[0]);
  FILE *out = popen(command.c_str(), "r");
  std::string answer;
  char buffer[256];
  while (out && fgets(buffer, sizeof buffer, out)) answer += buffer;
  if (out) pclose(out);
  waitpid(writer, nullptr, 0);
  while (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

// What a shell command prints, without its last line feeds.
std::string command_output(const std::string &command) {
  FILE *out = popen(command.c_str(), "r");
  std::string answer;
  char buffer[256];
  while (out && fgets(buffer, sizeof buffer, out)) answer += buffer;
  if (out) pclose(out);
  while (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

// A command whose output is thrown away; the answer is its exit status.
std::string quiet_command(const std::string &command) {
  return command_output(command + " >/dev/null; echo status $?");
}

void print(const char *what, const Row &row, double floor, double megabytes) {
  std::printf("| %s | %.2f | %.0f | %.2fx | %.1f | %s |\n", what, row.seconds,
              megabytes / row.seconds, floor > 0 ? row.seconds / floor : 0.0,
              static_cast<double>(row.peak_kb) / 1024.0, row.answer.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  std::size_t megabytes = 1024, pipe_megabytes = 0;
  std::string data = "bench/data", cli;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--mb") megabytes = std::strtoul(argv[i + 1], nullptr, 10);
    if (flag == "--pipe-mb") pipe_megabytes = std::strtoul(argv[i + 1], nullptr, 10);
    if (flag == "--data") data = argv[i + 1];
    if (flag == "--cli") cli = argv[i + 1];
  }
  if (!pipe_megabytes) pipe_megabytes = 10 * megabytes;
  g_mkdir_with_parents(data.c_str(), 0755);
  std::string path = data + "/stream-catalogue-" + std::to_string(megabytes) + "mb.xml";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || !generate(fd, megabytes)) {
    std::fprintf(stderr, "stream_scale: cannot write %s\n", path.c_str());
    return 1;
  }
  close(fd);
  double mb = static_cast<double>(megabytes);

  std::printf("Catalogue of %zu MB (%s), read once per row in a process of its own.\n\n",
              megabytes, path.c_str());
  std::printf("| Reading | Seconds | MB/s | Of the floor | Peak MB | Result |\n");
  std::printf("|---|---|---|---|---|---|\n");
  Row floor = in_child([&] { return expat_floor(path); });
  print("expat, no-op handlers (the floor)", floor, floor.seconds, mb);
  print("reader, every element taken and freed at its END (file)",
        in_child([&] {
          return read_with(dendrel_reader_new_file(path.c_str(), DENDREL_PARSE_DEFAULT, nullptr),
                           Use::take_all);
        }),
        floor.seconds, mb);
  print("reader, every element taken and freed at its END (pipe)",
        in_child([&] { return from_pipe(megabytes, Use::take_all); }), floor.seconds, mb);
  print("the same from the file in one thread (DENDREL_PARSE_ONE_THREAD)",
        in_child([&] {
          return read_with(
              dendrel_reader_new_file(path.c_str(), DENDREL_PARSE_ONE_THREAD, nullptr),
              Use::take_all);
        }),
        floor.seconds, mb);
  print("reader, events only: each record skipped at its START",
        in_child([&] {
          return read_with(dendrel_reader_new_file(path.c_str(), DENDREL_PARSE_DEFAULT, nullptr),
                           Use::skip_records);
        }),
        floor.seconds, mb);
  print("the same in one thread (DENDREL_PARSE_ONE_THREAD)",
        in_child([&] {
          return read_with(
              dendrel_reader_new_file(path.c_str(), DENDREL_PARSE_ONE_THREAD, nullptr),
              Use::skip_records);
        }),
        floor.seconds, mb);
  print("reader, filter selecting a tenth of the records",
        in_child([&] {
          return read_with(dendrel_reader_new_file(path.c_str(), DENDREL_PARSE_DEFAULT, nullptr),
                           Use::filter_tenth);
        }),
        floor.seconds, mb);
  if (g_find_program_in_path("python3")) {
    std::string script =
        "python3 -c \"import sys, xml.etree.ElementTree as ET\n"
        "n = 0\n"
        "for event, element in ET.iterparse(sys.argv[1], events=('end',)):\n"
        "    n += 1\n"
        "    element.clear()\n"
        "print(n, 'elements')\" " + path;
    print("Python xml.etree iterparse, each element cleared at its end",
          in_child([&] { return command_output(script); }),
          floor.seconds, mb);
  }
  if (!cli.empty()) {
    std::string command = cli + " select --count - \"/catalog/book[@lang='fr']/title\"";
    print("dendrel select --count - PATH, through a pipe",
          in_child([&] { return piped_command(command, megabytes); }), floor.seconds, mb);
    Row big = in_child([&] { return piped_command(command, pipe_megabytes); });
    std::string what = "the same at " + std::to_string(pipe_megabytes) + " MB, generated on the fly";
    print(what.c_str(), big, floor.seconds * static_cast<double>(pipe_megabytes) / mb,
          static_cast<double>(pipe_megabytes));
    // Printing what is found, streamed: the results wait in a temporary
    // file until the document is found well-formed.
    std::string select = cli + " select " + path + " \"/catalog/book[@lang='fr']/title\"";
    print("dendrel select FILE PATH, each title printed",
          in_child([&] { return quiet_command(select); }), floor.seconds, mb);
    std::string values = cli + " select " + path + " \"//book/@id\"";
    print("dendrel select FILE //book/@id, each value printed",
          in_child([&] { return quiet_command(values); }), floor.seconds, mb);
    std::string find = cli + " find " + path + " title";
    print("dendrel find FILE title, each printed",
          in_child([&] { return quiet_command(find); }), floor.seconds, mb);
  }
  std::printf("\nThe peak of the rows run through a pipe counts the generating thread's "
              "buffers; the Python and CLI rows are those of their own processes.\n");
  unlink(path.c_str());
  return 0;
}
