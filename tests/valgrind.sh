#!/bin/bash
# Runs every GoogleTest case of the suite under valgrind's memcheck, one
# process per case, several at once: any invalid access, use of an
# uninitialised value or leaked block (definite or possible) fails the run.
#
#   tests/valgrind.sh              build into build-valgrind and run all
#   tests/valgrind.sh 'Hostile.*'  only the cases matching a filter
#   tests/valgrind.sh '*Leaks.*'   only the cases that assert nothing a plain
#                                  run can see (CTest label `sanitizer`)
#
# DENDREL_CORPUS_DIR in the environment names the conformance suite for the
# corpus cases (see CMakeLists.txt); without one they skip.
#
# DENDREL_QUICK=1 scales the million-sized hostile inputs down to a tenth
# (see hostile_test.cpp); valgrind runs code some 20-50 times slower.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VALGRIND_BUILD:-build-valgrind}
jobs=${JOBS:-$(nproc)}
filter=${1:-*}

corpus=()
[ -n "${DENDREL_CORPUS_DIR:-}" ] && corpus=(-DDENDREL_CORPUS_DIR="$(realpath -m "$DENDREL_CORPUS_DIR")")
if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  cmake -S . -B "$build" "${generator[@]}" -DDENDREL_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDENDREL_EXAMPLES=OFF "${corpus[@]}"
elif [ ${#corpus[@]} -gt 0 ]; then
  cmake -S . -B "$build" "${corpus[@]}" >/dev/null
fi
cmake --build "$build" -j "$jobs"

# List elements must come from malloc, not GLib's slice allocator, or a
# leaked GList goes unseen.
export G_SLICE=always-malloc G_DEBUG=gc-friendly DENDREL_QUICK=1
logs=$build/valgrind
rm -rf "$logs"
mkdir -p "$logs"

# The shards of the two comparisons of one thread against two over the
# whole corpus and the largest constructed documents take some three minutes
# of processor time natively and hours under memcheck; they judge equality, which the plain,
# sanitizer and ThreadSanitizer stages check on every input. The two-thread
# path still runs here in the other TwoThreads cases (fuzz seeds, forced
# threshold).
skipped='Shards/TwoThreadsCorpus.*:Shards/TwoThreads.*'

case $filter in
  *-*) wanted="$filter:$skipped" ;;
  *) wanted="$filter-$skipped" ;;
esac

cases=$logs/cases.txt
: >"$cases"
for binary in "$build"/tests/*_test; do
  [ -x "$binary" ] || continue
  "$binary" --gtest_list_tests --gtest_filter="$wanted" | awk -v bin="$binary" '
    /^[^ ]/ { suite = $1; next }
    /^  / { name = $1; if (suite !~ /^DISABLED_/ && name !~ /^DISABLED_/) print bin, suite name }
  ' >>"$cases"
done
echo "valgrind: $(wc -l <"$cases") cases, $jobs at a time"

run_case() {
  local binary=$1 test=$2 logs=$3
  local log=$logs/${test//\//_}.log
  if valgrind --quiet --suppressions="$supp" --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,possible \
      --errors-for-leak-kinds=definite,possible --track-origins=yes --num-callers=30 \
      "$binary" --gtest_filter="$test" >"$log" 2>&1; then
    rm -f "$log"
  else
    echo "FAILED: $test (see $log)"
    return 1
  fi
}
export -f run_case
export supp=$PWD/tests/valgrind.supp

status=0
xargs -P "$jobs" -L 1 bash -c 'run_case "$0" "$1" '"$logs" <"$cases" || status=1
if [ $status -ne 0 ]; then
  for log in "$logs"/*.log; do
    echo "===== $log"
    tail -n 60 "$log"
  done
  echo "valgrind: FAILED"
  exit 1
fi
echo "valgrind: $(wc -l <"$cases") passed, 0 failed"
cat "$build/tests/corpus-skipped.txt" 2>/dev/null || true
