// Shared pieces of the benchmark programs: clocks, heap and RSS probes,
// reading inputs, medians, and running one measurement in a child process
// so that a crash or a runaway case is reported instead of ending the run.
#ifndef DENDREL_BENCH_HARNESS_H
#define DENDREL_BENCH_HARNESS_H

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

inline double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Bytes handed out by malloc and not yet freed, over every arena, the
// mmap()ed blocks included.
inline long long heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks) + static_cast<long long>(info.hblkhd);
}

// High-water mark of the resident set of this process, in KiB.
inline long max_rss_kib() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Reads a whole file into a malloc()ed buffer with a zero byte after it.
// Returns null when the file cannot be read.
inline char *read_file(const std::string &path, size_t *length) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  size_t size = static_cast<size_t>(st.st_size);
  char *buffer = static_cast<char *>(malloc(size + 1));
  size_t done = 0;
  while (done < size) {
    ssize_t got = read(fd, buffer + done, size - done);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  close(fd);
  if (done != size) {
    free(buffer);
    return nullptr;
  }
  buffer[size] = '\0';
  *length = size;
  return buffer;
}

// What a child process reports. Every line goes straight to the pipe with
// write(), so whatever was reported before a crash reaches the parent.
class Reporter {
 public:
  explicit Reporter(int fd) : fd_(fd) {}
  void begin(const std::string &op) { send("B " + op); }
  void time(const std::string &op, double seconds) {
    char buf[64];
    snprintf(buf, sizeof buf, " %.9f", seconds);
    send("T " + op + buf);
  }
  void value(const std::string &key, double v) {
    char buf[64];
    snprintf(buf, sizeof buf, " %.6f", v);
    send("V " + key + buf);
  }
  void error(const std::string &op, const std::string &message) { send("E " + op + " " + message); }

 private:
  void send(std::string line) {
    line += '\n';
    const char *p = line.data();
    size_t left = line.size();
    while (left) {
      ssize_t n = write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  int fd_;
};

struct ChildResult {
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, double> values;
  std::map<std::string, std::string> errors;  // per operation
  std::string failed_op;  // the operation that was running at a crash or timeout
  std::string failure;    // "", "timeout", "crash (SIGSEGV)", "exit 3", ...
  double wall = 0;

  // Status of one operation: "" when it has times, otherwise why not.
  std::string status(const std::string &op) const {
    auto e = errors.find(op);
    if (e != errors.end()) return e->second;
    if (!failure.empty() && failed_op == op) return failure;
    if (times.count(op)) return "";
    if (!failure.empty()) return "not run (" + failure + " in " + failed_op + ")";
    return "not run";
  }
  double median_of(const std::string &op) const {
    auto t = times.find(op);
    return t == times.end() ? -1 : median(t->second);
  }
};

// Runs body in a forked child with a time limit and collects its reports.
inline ChildResult run_in_child(const std::function<void(Reporter &)> &body,
                                double timeout_seconds) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) {
    result.failure = "pipe failed";
    return result;
  }
  fflush(stdout);
  fflush(stderr);
  double start = now();
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    result.failure = "fork failed";
    return result;
  }
  if (pid == 0) {
    // A group of its own, so that a timeout ends the rounds it forks too.
    setpgid(0, 0);
    close(fds[0]);
    Reporter reporter(fds[1]);
    body(reporter);
    close(fds[1]);
    _exit(0);
  }
  setpgid(pid, pid);
  close(fds[1]);
  std::string pending;
  std::string running;
  bool timed_out = false;
  char buf[4096];
  for (;;) {
    double left = timeout_seconds - (now() - start);
    if (left <= 0) {
      timed_out = true;
      break;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t eol;
    while ((eol = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 1);
      if (line.size() < 3) continue;
      char kind = line[0];
      std::string rest = line.substr(2);
      size_t space = rest.find(' ');
      std::string key = rest.substr(0, space);
      std::string arg = space == std::string::npos ? "" : rest.substr(space + 1);
      if (kind == 'B') {
        running = key;
      } else if (kind == 'T') {
        result.times[key].push_back(atof(arg.c_str()));
        running.clear();
      } else if (kind == 'V') {
        result.values[key] = atof(arg.c_str());
      } else if (kind == 'E') {
        result.errors[key] = arg;
        running.clear();
      }
    }
  }
  if (timed_out) kill(-pid, SIGKILL);
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.wall = now() - start;
  if (timed_out) {
    result.failure = "timeout";
  } else if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char *name = sigabbrev_np(sig);
    result.failure = std::string("crash (SIG") + (name ? name : std::to_string(sig).c_str()) + ")";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    result.failure = "exit " + std::to_string(WEXITSTATUS(status));
  }
  if (!result.failure.empty()) result.failed_op = running.empty() ? "?" : running;
  return result;
}

// Decides how many measured rounds a case gets: a warm-up round first, then
// at least min_rounds and at most max_rounds, stopping once budget seconds
// have gone by. A case whose warm-up alone takes half the budget (or
// single_after seconds, when that is set) is measured by that one round
// (reported with "rounds" = 1).
struct Rounds {
  int min_rounds = 5;
  int max_rounds = 15;
  double budget = 2.0;
  double single_after = -1;
  double slow_after() const { return single_after >= 0 ? single_after : budget / 2; }
};

// Formats seconds for a table: "812 us", "12.3 ms", "1.52 s".
inline std::string format_seconds(double s) {
  char buf[32];
  if (s < 0) return "-";
  if (s < 1e-3)
    snprintf(buf, sizeof buf, "%.0f us", s * 1e6);
  else if (s < 1e-2)
    snprintf(buf, sizeof buf, "%.2f ms", s * 1e3);
  else if (s < 1)
    snprintf(buf, sizeof buf, "%.1f ms", s * 1e3);
  else
    snprintf(buf, sizeof buf, "%.2f s", s);
  return buf;
}

inline std::string format_mb(double bytes) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.1f MB", bytes / 1e6);
  return buf;
}

}  // namespace bench

#endif
