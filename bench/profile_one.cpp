// profile_one: one document through parse, serialize and release, each a
// plain call of the library's exports, for running under a profiler:
//
//   perf record -e cpu-clock -g build-bench/bench/profile_one FILE ns 3
//   valgrind --tool=callgrind --toggle-collect=dendrel_get_xml
//       build-bench/bench/profile_one FILE ns 1
//
// usage: profile_one FILE [ns|plain|load|faithful|faithful-plain] [ROUNDS]
//            [parse|serialize|free|all] [get_xml|checked]
// "load" reads through dendrel_load_file instead of a string in memory;
// "faithful" and "faithful-plain" read with DENDREL_PARSE_FAITHFUL in
// namespace and plain mode, so that the checked writer is seen writing a
// tree that keeps its source.
// "checked" serializes with dendrel_write_string (DENDREL_WRITE_DEFAULT,
// indent 2, which gives dendrel_get_xml()'s bytes) in place of
// dendrel_get_xml, so that the two writers can be compared on one tree:
//
//   valgrind --tool=callgrind --toggle-collect=dendrel_write_string
//       build-bench/bench/profile_one FILE plain 1 all checked
// Prints the time of each step of each round on standard error.
//
// With a step named last, perf records that step alone: start perf with its
// events disabled and control FIFOs, and pass their descriptors on in
// PERF_CTL_FD and PERF_ACK_FD, e.g.
//
//   mkfifo ctl ack; exec 7<>ctl 8<>ack
//   PERF_CTL_FD=7 PERF_ACK_FD=8 perf record -D -1 --control fd:7,8 -e cpu-clock
//       -- build-bench/bench/profile_one FILE ns 3 parse
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dendrel.h"
#include "harness.h"

namespace {

// perf's control descriptors, or -1 when not run that way.
int control_fd = -1, ack_fd = -1;

void perf_command(const char *command) {
  if (control_fd < 0) return;
  if (write(control_fd, command, strlen(command)) < 0) return;
  char ack[16];
  if (ack_fd >= 0 && read(ack_fd, ack, sizeof ack) < 0) return;
}

// Brackets one step with perf's enable and disable when it is the one asked.
struct Step {
  Step(const char *name, const char *wanted) : on(wanted && !strcmp(name, wanted)) {
    if (on) perf_command("enable\n");
  }
  ~Step() {
    if (on) perf_command("disable\n");
  }
  bool on;
};

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr,
            "usage: profile_one FILE [ns|plain|load|faithful|faithful-plain] [ROUNDS] [STEP|all] "
            "[get_xml|checked]\n");
    return 2;
  }
  const char *mode = argc > 2 ? argv[2] : "ns";
  int rounds = argc > 3 ? atoi(argv[3]) : 1;
  const char *only = argc > 4 && strcmp(argv[4], "all") != 0 ? argv[4] : nullptr;
  bool checked = argc > 5 && !strcmp(argv[5], "checked");
  if (const char *fd = getenv("PERF_CTL_FD")) control_fd = atoi(fd);
  if (const char *fd = getenv("PERF_ACK_FD")) ack_fd = atoi(fd);
  size_t length = 0;
  char *xml = bench::read_file(argv[1], &length);
  if (!xml) {
    fprintf(stderr, "profile_one: cannot read %s\n", argv[1]);
    return 1;
  }
  for (int round = 0; round < rounds; ++round) {
    double t0 = bench::now();
    DendrelNode *root = nullptr;
    {
      Step step("parse", only);
      if (!strcmp(mode, "load"))
        root = dendrel_load_file(argv[1]);
      else if (!strcmp(mode, "plain"))
        root = dendrel_parse_string_no_ns(xml);
      else if (!strncmp(mode, "faithful", 8))
        root = dendrel_parse_data(
            xml, static_cast<gssize>(length),
            static_cast<DendrelParseFlags>(DENDREL_PARSE_FAITHFUL |
                                           (strcmp(mode, "faithful-plain") ? 0 : DENDREL_PARSE_NO_NS)),
            nullptr);
      else
        root = dendrel_parse_string(xml);
    }
    double t1 = bench::now();
    char *text = nullptr;
    gsize written = 0;
    {
      Step step("serialize", only);
      if (checked)
        text = dendrel_write_string(root, DENDREL_WRITE_DEFAULT, 2, &written, nullptr);
      else
        text = dendrel_get_xml(root);
    }
    double t2 = bench::now();
    if (!checked) written = text ? strlen(text) : 0;
    g_free(text);
    double t3 = bench::now();
    {
      Step step("free", only);
      dendrel_free_tree(root);
    }
    double t4 = bench::now();
    fprintf(stderr, "round %d: parse %s, serialize %s (%" G_GSIZE_FORMAT " bytes), free %s\n",
            round, bench::format_seconds(t1 - t0).c_str(), bench::format_seconds(t2 - t1).c_str(),
            written, bench::format_seconds(t4 - t3).c_str());
  }
  free(xml);
  return 0;
}
