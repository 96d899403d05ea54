#!/bin/bash
# The fuzz runs: the bounded stage of CI (make fuzz-ci) and the long
# campaign (make fuzz-long). Both build the libFuzzer targets with clang into
# build-fuzz and fuzz over fuzz/seeds and the W3C conformance suite
# (DENDREL_CORPUS_DIR, by default ../shared/corpus/xmlconf; left out with a
# note when it is not there).
#
# The CI stage (the default) replays the reproducers kept in
# fuzz/regressions/, then runs each target for FUZZ_SECONDS (default 60)
# with a fixed seed. It fails on any crash, leak, timeout, memory blow-up or
# sanitizer report; the input that caused it is left under
# build-fuzz/artifacts/.
#
# The campaign (--long) runs each target for FUZZ_SECONDS (default 3600) on
# JOBS processes (default: all cores) with a fresh seed, and goes on past a
# finding; afterwards each one is minimised and copied to
# fuzz/regressions/<target>/, where the CI stage and the test suite
# (hostile_test, path_test) replay it, so that it fails until its fault is
# fixed. Rename each file after its fault and commit it with the fix; never
# commit one that still fails.
#
#   fuzz/run.sh                           every target, the CI stage
#   fuzz/run.sh fuzz_tree                 one of them
#   FUZZ_SECONDS=600 fuzz/run.sh          a longer run
#   fuzz/run.sh --long                    every target, an hour each
#   FUZZ_SECONDS=600 fuzz/run.sh --long fuzz_path
#   FUZZ_SEED=42 fuzz/run.sh --long       a chosen seed (else from the clock)
set -euo pipefail
cd "$(dirname "$0")/.."

long=0
if [ "${1:-}" = --long ]; then
  long=1
  shift
fi

build=${FUZZ_BUILD:-build-fuzz}
jobs=${JOBS:-$(nproc)}
corpus=${DENDREL_CORPUS_DIR:-../shared/corpus/xmlconf}
if [ "$long" = 1 ]; then
  seconds=${FUZZ_SECONDS:-3600}
  seed=${FUZZ_SEED:-$(date +%s)}
else
  seconds=${FUZZ_SECONDS:-60}
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(fuzz_tree fuzz_roundtrip fuzz_load fuzz_path fuzz_faithful fuzz_reader fuzz_cxx)

# GLib 2.74 hands out list elements from its slice allocator, where a leaked
# GList is invisible to LeakSanitizer.
export G_SLICE=always-malloc
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A GLib critical is the library misusing GLib: stop there.
export G_DEBUG=fatal-criticals

if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
  CC=clang CXX=clang++ cmake -S . -B "$build" "${generator[@]}" -DDENDREL_FUZZ=ON \
    -DDENDREL_TESTS=OFF -DDENDREL_TOOLS=OFF -DDENDREL_EXAMPLES=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

seeds=(fuzz/seeds)
if [ -d "$corpus" ]; then
  seeds+=("$corpus")
else
  echo "fuzz: no conformance suite at $corpus; seeding from fuzz/seeds alone" \
    "(set DENDREL_CORPUS_DIR=/path/to/xmlconf for more)"
fi

# Inputs are kept to 16 KiB: past that a run spends its time on a few big
# files (five times fewer executions) without reaching more of the code. A
# target with a dictionary of its own (fuzz/path.dict) uses that one.
fuzz_options() {  # target
  local name=${1#fuzz_} dict=fuzz/xml.dict
  [ -f "fuzz/$name.dict" ] && dict=fuzz/$name.dict
  echo -max_total_time="$seconds" -max_len=16384 -timeout=30 -dict="$dict" -print_final_stats=1
}

# Every reproducer kept, run once each, then a bounded run from a fixed
# seed. New inputs go to the first directory only: a scratch corpus under
# the build tree, started empty so that every run begins from the same
# seeds.
ci_run() {  # target; 1 on a failure
  local target=$1 name=${1#fuzz_}
  local binary=$build/fuzz/$target logs=$build/fuzz-logs
  local artifacts=$build/artifacts/$target/ scratch=$build/corpus/$target
  mkdir -p "$logs" "$artifacts"
  local regressions=(fuzz/regressions/"$name"/*)
  if [ -e "${regressions[0]}" ]; then
    if ! "$binary" -artifact_prefix="$artifacts" "${regressions[@]}" \
        >"$logs/$target-regressions.log" 2>&1; then
      echo "$target: a regression input fails again:" >&2
      tail -n 60 "$logs/$target-regressions.log" >&2
      return 1
    fi
    echo "$target: ${#regressions[@]} regression inputs pass"
  fi
  rm -rf "$scratch"
  mkdir -p "$scratch"
  local start
  start=$(date +%s)
  # shellcheck disable=SC2046  # the options are words without spaces
  if "$binary" -seed=1 $(fuzz_options "$target") -rss_limit_mb=4096 \
      -artifact_prefix="$artifacts" "$scratch" "${seeds[@]}" >"$logs/$target.log" 2>&1 &&
      ! grep -qE 'Sanitizer|runtime error:|GLib-CRITICAL' "$logs/$target.log"; then
    local stats
    stats=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$logs/$target.log" | tail -n 1 || true)
    echo "$target: $(( $(date +%s) - start )) s, clean; last: $stats"
  else
    echo "$target: FAILED, see $logs/$target.log and $artifacts" >&2
    tail -n 80 "$logs/$target.log" >&2
    return 1
  fi
}

# -fork keeps the campaign going after a crash, leak or timeout, each left
# under artifacts/; then each finding is kept in fuzz/regressions/, a crash
# minimised, a leak or timeout as found. Counts the findings in found.
found=0
long_run() {  # target
  local target=$1 name=${1#fuzz_}
  local binary=$build/fuzz/$target logs=$build/fuzz-long/$target
  local artifacts=$build/fuzz-long/$target/artifacts/ scratch=$build/fuzz-long/$target/corpus
  rm -rf "$logs"
  mkdir -p "$artifacts" "$scratch"
  echo "$target: $seconds s on $jobs processes, seed $seed"
  # shellcheck disable=SC2046
  "$binary" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -seed="$seed" \
    $(fuzz_options "$target") -rss_limit_mb=2048 -artifact_prefix="$artifacts" \
    "$scratch" "${seeds[@]}" >"$logs/run.log" 2>&1 || true

  mkdir -p "fuzz/regressions/$name"
  local artifact kind small kept
  for artifact in "$artifacts"*; do
    [ -f "$artifact" ] || continue
    kind=$(basename "$artifact")
    kind=${kind%%-*}
    small=$logs/minimised-$(basename "$artifact")
    if [ "$kind" = crash ]; then
      "$binary" -minimize_crash=1 -runs=20000 -exact_artifact_path="$small" "$artifact" \
        >"$logs/minimise-$(basename "$artifact").log" 2>&1 || true
    fi
    [ -s "$small" ] || cp "$artifact" "$small"
    kept=fuzz/regressions/$name/$kind-$(sha1sum "$small" | cut -c1-12)
    cp "$small" "$kept"
    echo "$target: finding kept as $kept"
    found=$((found + 1))
  done
}

if [ "$long" = 0 ]; then
  status=0
  for target in "${targets[@]}"; do
    ci_run "$target" || status=1
  done
  exit $status
fi

for target in "${targets[@]}"; do
  long_run "$target"
done
if [ "$found" -gt 0 ]; then
  echo "fuzz-long: $found finding(s) in fuzz/regressions/, failing there until fixed:" \
    "fix each, rename it after its fault and commit it with the fix" >&2
  exit 1
fi
echo "fuzz-long: nothing found"
