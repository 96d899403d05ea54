#!/bin/bash
# The long fuzz campaign (make fuzz-long): every libFuzzer target in turn,
# FUZZ_SECONDS each (default 3600) on JOBS processes (default: all cores),
# with a fresh seed per run, over fuzz/seeds and the W3C conformance suite.
# The campaign goes on past a finding; afterwards each one is minimised and
# copied to fuzz/regressions/<target>/, where fuzz/run-ci.sh and the test
# suite (hostile_test, path_test) replay it, so that it fails until its
# fault is fixed. Shares build-fuzz with fuzz/run-ci.sh. Rename each file after its fault and commit it with the
# fix; never commit one that still fails.
#
#   fuzz/run-long.sh                    all four targets, an hour each
#   FUZZ_SECONDS=600 fuzz/run-long.sh fuzz_path
#   FUZZ_SEED=42 fuzz/run-long.sh       a chosen seed (else from the clock)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${FUZZ_BUILD:-build-fuzz}
seconds=${FUZZ_SECONDS:-3600}
jobs=${JOBS:-$(nproc)}
seed=${FUZZ_SEED:-$(date +%s)}
corpus=${DENDREL_CORPUS_DIR:-../shared/corpus/xmlconf}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_tree fuzz_roundtrip fuzz_load fuzz_path)

export G_SLICE=always-malloc
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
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
[ -d "$corpus" ] && seeds+=("$corpus")

found=0
for target in "${targets[@]}"; do
  binary=$build/fuzz/$target
  name=${target#fuzz_}
  logs=$build/fuzz-long/$target
  artifacts=$logs/artifacts/
  scratch=$logs/corpus
  rm -rf "$logs"
  mkdir -p "$artifacts" "$scratch"
  dict=fuzz/xml.dict
  [ -f "fuzz/$name.dict" ] && dict=fuzz/$name.dict
  echo "$target: $seconds s on $jobs processes, seed $seed"
  # -fork keeps the campaign going after a crash, leak or timeout, each
  # left under artifacts/.
  "$binary" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -seed="$seed" -max_total_time="$seconds" -max_len=16384 -timeout=30 -rss_limit_mb=2048 \
    -dict="$dict" -artifact_prefix="$artifacts" -print_final_stats=1 \
    "$scratch" "${seeds[@]}" >"$logs/run.log" 2>&1 || true

  mkdir -p "fuzz/regressions/$name"
  for artifact in "$artifacts"*; do
    [ -f "$artifact" ] || continue
    kind=$(basename "$artifact")
    kind=${kind%%-*}
    small=$logs/minimised-$(basename "$artifact")
    # A crash is minimised; a leak or timeout is kept as found.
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
done

if [ "$found" -gt 0 ]; then
  echo "fuzz-long: $found finding(s) in fuzz/regressions/, failing there until fixed:" \
    "fix each, rename it after its fault and commit it with the fix" >&2
  exit 1
fi
echo "fuzz-long: nothing found"
