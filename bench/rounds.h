// One measured round of a benchmark case, and the loop that repeats rounds:
// a warm-up round, then rounds until the budget is spent, every time
// reported to the parent as soon as it is taken.
//
// Each round runs in a process of its own, forked from the process that
// holds the input: a round starts on a heap that no earlier round has
// fragmented, as a program that reads one document does. (Rounds in one
// process measure something else: parsing into a heap that a released tree
// left behind. compare measures that separately, as "again".)
#ifndef DENDREL_BENCH_ROUNDS_H
#define DENDREL_BENCH_ROUNDS_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "harness.h"

#if defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define DENDREL_BENCH_HAVE_CALLGRIND 1
#endif
#endif

namespace bench {

class Round {
 public:
  Round(Reporter &reporter, bool warm_up) : reporter_(reporter), warm_up_(warm_up) {}

  // Times f() as operation op. The parent hears of op before it starts, so
  // a crash or a timeout inside it is charged to it.
  template <typename F>
  void measure(const std::string &op, F &&f) {
    if (count_instructions_) {
      counted(op, f);
      return;
    }
    reporter_.begin(op);
    double start = now();
    f();
    double seconds = now() - start;
    if (warm_up_)
      held_.emplace_back(op, seconds);
    else
      reporter_.time(op, seconds);
  }

  // Marks op as failed; a time the warm-up took for it is dropped.
  void error(const std::string &op, const std::string &message) {
    reporter_.error(op, message);
    for (auto it = held_.begin(); it != held_.end();)
      it = it->first == op ? held_.erase(it) : it + 1;
  }
  bool warm_up() const { return warm_up_; }

  // Under callgrind (--collect-atstart=no), each measured operation's own
  // instructions, one dump per operation named after it, instead of times.
  void count_instructions() { count_instructions_ = true; }
  Reporter &reporter() { return reporter_; }

  // The warm-up's times, reported as the one measured round of a slow case.
  void release_held() {
    for (auto &entry : held_) reporter_.time(entry.first, entry.second);
    held_.clear();
  }

 private:
  template <typename F>
  void counted(const std::string &op, F &f) {
#ifdef DENDREL_BENCH_HAVE_CALLGRIND
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    f();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(op.c_str());
#else
    f();
#endif
  }

  Reporter &reporter_;
  bool warm_up_;
  bool count_instructions_ = false;
  std::vector<std::pair<std::string, double>> held_;
};

namespace detail {

enum RoundEnd { kGoOn = 0, kStop = 3, kSlow = 4 };

// Runs one round in a forked process and waits for it. A round that dies of
// a signal takes this process down with the same signal, so that the
// harness above reports the crash with the operation the round had begun.
template <typename Body>
RoundEnd forked_round(Reporter &reporter, bool warm_up, double slow_after, Body &body) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    reporter.error("round", "fork failed");
    return kStop;
  }
  if (pid == 0) {
    double start = now();
    Round round(reporter, warm_up);
    bool go_on = body(round);
    if (warm_up) {
      if (!go_on || now() - start > slow_after) {
        round.release_held();
        _exit(go_on ? kSlow : kStop);
      }
    }
    _exit(go_on ? kGoOn : kStop);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kSlow) return kSlow;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kGoOn) return kGoOn;
  return kStop;
}

}  // namespace detail

// Runs body(round) as a warm-up and then as measured rounds, each in a
// fresh process. body returns false to stop early (an operation failed and
// later rounds would only repeat that). A case whose warm-up alone takes
// Rounds::slow_after() is measured by that one round ("rounds" = 1).
template <typename Body>
void run_rounds(Reporter &reporter, const Rounds &rounds, Body &&body) {
  detail::RoundEnd end = detail::forked_round(reporter, true, rounds.slow_after(), body);
  if (end != detail::kGoOn) {
    reporter.value("rounds", 1);
    return;
  }
  double measured_start = now();
  int done = 0;
  while (done < rounds.max_rounds) {
    end = detail::forked_round(reporter, false, 0, body);
    ++done;
    if (end != detail::kGoOn) break;
    if (done >= rounds.min_rounds && now() - measured_start > rounds.budget) break;
  }
  reporter.value("rounds", done);
}

// As run_rounds, with a partner measured beside every round: partner(round)
// runs in a forked process of its own right before or right after each
// measured round of body, the order alternating from one round to the next,
// and its warm-up beside body's. compare's partner is the expat floor of the
// same bytes, so that each round has a floor taken moments apart from it on
// the same machine state, and a ratio of the two that a slow phase of the
// machine hits on both sides alike. A body measured by its warm-up alone
// gets one measured partner round.
template <typename Body, typename Partner>
void run_paired_rounds(Reporter &reporter, const Rounds &rounds, Body &&body, Partner &&partner) {
  detail::RoundEnd end = detail::forked_round(reporter, true, rounds.slow_after(), body);
  if (end != detail::kGoOn) {
    if (end == detail::kSlow) detail::forked_round(reporter, false, 0, partner);
    reporter.value("rounds", 1);
    return;
  }
  detail::forked_round(reporter, true, 1e9, partner);
  double measured_start = now();
  int done = 0;
  while (done < rounds.max_rounds) {
    bool partner_first = done % 2 == 0;
    if (partner_first) detail::forked_round(reporter, false, 0, partner);
    end = detail::forked_round(reporter, false, 0, body);
    if (!partner_first) detail::forked_round(reporter, false, 0, partner);
    ++done;
    if (end != detail::kGoOn) break;
    if (done >= rounds.min_rounds && now() - measured_start > rounds.budget) break;
  }
  reporter.value("rounds", done);
}

}  // namespace bench

#endif
