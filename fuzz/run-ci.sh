#!/bin/bash
# The bounded fuzz stage of CI. Builds the libFuzzer targets with clang into
# build-fuzz, replays the reproducers kept in fuzz/regressions/, then runs
# each target for FUZZ_SECONDS (default 60) with a fixed seed over fuzz/seeds
# and the W3C conformance suite (DENDREL_CORPUS_DIR, by default
# ../shared/corpus/xmlconf; left out with a note when it is not there). Fails on any crash, leak, timeout, memory
# blow-up or sanitizer report; the input that caused it is left under
# build-fuzz/artifacts/.
#
#   fuzz/run-ci.sh                   all four targets
#   fuzz/run-ci.sh fuzz_tree         one of them
#   FUZZ_SECONDS=600 fuzz/run-ci.sh  a longer run
set -euo pipefail
cd "$(dirname "$0")/.."

build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-$(nproc)}
corpus=${DENDREL_CORPUS_DIR:-../shared/corpus/xmlconf}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_tree fuzz_roundtrip fuzz_load fuzz_path fuzz_faithful fuzz_reader fuzz_cxx)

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

status=0
for target in "${targets[@]}"; do
  binary=$build/fuzz/$target
  name=${target#fuzz_}
  logs=$build/fuzz-logs
  artifacts=$build/artifacts/$target/
  scratch=$build/corpus/$target
  mkdir -p "$logs" "$artifacts"

  # Every reproducer kept, run once each.
  regressions=(fuzz/regressions/"$name"/*)
  if [ -e "${regressions[0]}" ]; then
    if ! "$binary" -artifact_prefix="$artifacts" "${regressions[@]}" \
        >"$logs/$target-regressions.log" 2>&1; then
      echo "$target: a regression input fails again:" >&2
      tail -n 60 "$logs/$target-regressions.log" >&2
      status=1
      continue
    fi
    echo "$target: ${#regressions[@]} regression inputs pass"
  fi

  # Inputs are kept to 16 KiB: past that a run spends its time on a few big
  # files (five times fewer executions) without reaching more of the code.
  # New inputs go to the first directory only: a scratch corpus under the
  # build tree, started empty so that every run begins from the same seeds.
  rm -rf "$scratch"
  mkdir -p "$scratch"
  # A target with a dictionary of its own (fuzz/path.dict) uses that one.
  dict=fuzz/xml.dict
  [ -f "fuzz/$name.dict" ] && dict=fuzz/$name.dict
  start=$(date +%s)
  if "$binary" -seed=1 -max_total_time="$seconds" -max_len=16384 -timeout=30 -rss_limit_mb=4096 \
      -dict="$dict" -artifact_prefix="$artifacts" -print_final_stats=1 \
      "$scratch" "${seeds[@]}" >"$logs/$target.log" 2>&1 &&
      ! grep -qE 'Sanitizer|runtime error:|GLib-CRITICAL' "$logs/$target.log"; then
    stats=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$logs/$target.log" | tail -n 1 || true)
    echo "$target: $(( $(date +%s) - start )) s, clean; last: $stats"
  else
    echo "$target: FAILED, see $logs/$target.log and $artifacts" >&2
    tail -n 80 "$logs/$target.log" >&2
    status=1
  fi
done
exit $status
