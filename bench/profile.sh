#!/bin/bash
# Where the time of one step goes: records parse, serialize or release of one
# document with perf (software clock, so it works without hardware counters),
# one step at a time, and prints the samples grouped by who spent them.
#
# usage: bench/profile.sh [FILE] [ns|plain|load] [RUNS] [ROUNDS]
# Each of RUNS processes (default 3) does ROUNDS rounds (default 1: a fresh
# heap each time, as compare measures; more rounds add parses into a heap
# that released trees left). Needs the benchmarks built (bench/run.sh) and
# perf.
set -euo pipefail
cd "$(dirname "$0")/.."
FILE=${1:-bench/data/realistic-50mb.xml}
MODE=${2:-ns}
RUNS=${3:-3}
ROUNDS=${4:-1}
BUILD=${BENCH_BUILD:-build-bench}
PROG="$BUILD/bench/profile_one"
[ -x "$PROG" ] || { echo "profile.sh: build $PROG first (bench/run.sh)" >&2; exit 1; }
command -v perf >/dev/null || { echo "profile.sh: perf is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/ctl" "$work/ack"
exec 7<>"$work/ctl" 8<>"$work/ack"

for step in parse serialize free; do
  for ((run = 0; run < RUNS; ++run)); do
    PERF_CTL_FD=7 PERF_ACK_FD=8 perf record -q -D -1 --control fd:7,8 -e cpu-clock -F 4999 \
      -o "$work/$step.$run.data" -- "$PROG" "$FILE" "$MODE" "$ROUNDS" "$step" \
      2>>"$work/$step.log"
    perf report -i "$work/$step.$run.data" -n --no-children --sort dso,sym --stdio \
      2>/dev/null >>"$work/$step.txt"
  done
done
grep -h round "$work/parse.log"

python3 - "$work" <<'EOF'
import os, re, sys, collections

work = sys.argv[1]
MALLOC = re.compile(r"^(_int_malloc|_int_free|_int_realloc|malloc|__libc_malloc|calloc|"
                    r"__libc_calloc|realloc|__libc_realloc|free|cfree.*|__libc_free|"
                    r"unlink_chunk.*|malloc_consolidate|tcache.*|alloc_perturb|"
                    r"checked_request2size|sysmalloc|malloc_trim)$")
STRINGS = re.compile(r"^__(strlen|memmove|memcpy|memset|strrchr|strchr|memchr|memcmp|strcmp)")

def group(dso, sym):
    if "kernel" in dso:
        return "kernel (page faults, zeroing new pages)"
    if "libexpat" in dso:
        return "expat"
    if dso.startswith("libc.so"):
        if MALLOC.match(sym):
            return "glibc malloc/free"
        if STRINGS.match(sym):
            return "libc string functions (strlen, memcpy, ...)"
        if sym.startswith("pthread_getspecific"):
            return "GLib slice allocator (lists)"
        return "libc, other: " + sym
    if dso.startswith("libglib"):
        if sym.startswith("g_slice") or sym.startswith("g_private") or sym.startswith("g_list") \
                or sym.startswith("g_mutex") or sym.startswith("0x"):
            return "GLib slice allocator (lists)"
        return "GLib strings and memory (%s)" % sym
    if dso.startswith("libdendrel"):
        return "dendrel: " + re.sub(r"\(.*", "", sym.replace("(anonymous namespace)::", ""))
    return dso + ": " + sym

for step in ["parse", "serialize", "free"]:
    groups = collections.Counter()
    total = 0.0
    with open(os.path.join(work, step + ".txt")) as f:
        for line in f:
            m = re.match(r"\s+[\d.]+%\s+(\d+)\s+(\S+)\s+\[[.k]\]\s+(.*)$", line)
            if not m:
                continue
            share, dso, sym = float(m.group(1)), m.group(2), m.group(3).strip()
            groups[group(dso, sym)] += share
            total += share
    print("\n%s (%d samples)" % (step, total))
    shown = 0
    for name, count in groups.most_common():
        share = 100.0 * count / total
        if share < 0.5 and shown >= 8:
            break
        print("  %5.1f%%  %s" % (share, name))
        shown += 1
EOF
