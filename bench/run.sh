#!/bin/bash
# Builds the benchmarks (Release, with the peer XML libraries), generates the
# inputs when they are missing, runs tree_scale, edit_scale, io_scale, compare
# and path_query one after the other, and writes bench/results/: table.md,
# realistic.svg and the raw numbers.
#
# Environment:
#   BENCH_BUILD    build directory (default build-bench)
#   BENCH_PEERS    ON or OFF (default ON; OFF when the peers cannot be had)
#   BENCH_QUICK    1 for a smoke run: small scale cases, fewer inputs
#   BENCH_TIMEOUT  seconds one system may spend on one input (default 45)
#   BENCH_RESULTS  where the results go (default bench/results)
#   DENDREL_CORPUS_DIR  the W3C conformance suite for compare's corpus row
#                  (default ../shared/corpus/xmlconf; the row is left out
#                  when it is not there)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BENCH_BUILD:-build-bench}
PEERS=${BENCH_PEERS:-ON}
QUICK=${BENCH_QUICK:-0}
TIMEOUT=${BENCH_TIMEOUT:-45}
RESULTS=${BENCH_RESULTS:-bench/results}
DATA=bench/data
CORPUS=${DENDREL_CORPUS_DIR:-../shared/corpus/xmlconf}
GEN=""
command -v ninja >/dev/null 2>&1 && GEN="-G Ninja"

start=$(date +%s)
say() { printf '== %s (%ds)\n' "$*" $(($(date +%s) - start)) >&2; }

if [ "$PEERS" = ON ]; then
  if ! EXTRA_PACKAGES="libxml2-dev libpugixml-dev libtinyxml2-dev libmxml-dev" \
      sh cmake/install-deps.sh; then
    say "peer libraries missing: building without them"
    PEERS=OFF
  fi
else
  sh cmake/install-deps.sh
fi

say "configure and build ($BUILD, peers $PEERS)"
# shellcheck disable=SC2086
cmake -S . -B "$BUILD" $GEN -DCMAKE_BUILD_TYPE=Release -DDENDREL_BENCH=ON \
  -DDENDREL_BENCH_PEERS="$PEERS" -DDENDREL_TESTS=OFF -DDENDREL_TOOLS=ON \
  -DDENDREL_EXAMPLES=OFF -DDENDREL_FUZZ=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target tree_scale edit_scale io_scale compare profile_one faithful \
  faithful_edits path_query threshold copy_scale stream_scale dendrel_cli cxx_face

say "inputs"
python3 bench/gen_inputs.py "$DATA"

mkdir -p "$RESULTS"
{
  echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores" \
    "($(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)," \
    "$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo));" \
    "load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)."
  versions="expat $(pkg-config --modversion expat), GLib $(pkg-config --modversion glib-2.0)"
  if [ "$PEERS" = ON ]; then
    versions="$versions, libxml2 $(pkg-config --modversion libxml-2.0)"
    versions="$versions, pugixml $(pkg-config --modversion pugixml)"
    versions="$versions, tinyxml2 $(pkg-config --modversion tinyxml2)"
    versions="$versions, Mini-XML $(pkg-config --modversion mxml)"
  fi
  echo "Versions: $versions; compiler $(c++ --version | head -n 1)."
} >"$RESULTS/machine.txt"

quick_flag=""
compare_inputs=()
if [ "$QUICK" = 1 ]; then
  quick_flag="--quick"
  compare_inputs=(--inputs realistic-5mb,namespaced-2mb,siblings-100k,chain-100k,lines-100k,attributes-1k)
fi

say "tree_scale"
"$BUILD/bench/tree_scale" $quick_flag >"$RESULTS/tree_scale.md"
say "edit_scale"
"$BUILD/bench/edit_scale" $quick_flag >"$RESULTS/edit_scale.md"
say "copy_scale"
"$BUILD/bench/copy_scale" $quick_flag >"$RESULTS/copy_scale.md"
if command -v valgrind >/dev/null 2>&1; then
  say "edit_count (callgrind)"
  bench/edit_count.sh "$BUILD/bench/edit_scale" "$([ "$QUICK" = 1 ] && echo 10000 || echo 100000)" \
    >"$RESULTS/edit_count.md"
fi
say "faithful"
"$BUILD/bench/faithful" "$DATA/realistic-20mb.xml" "$DATA/realistic-50mb.xml" \
  "$DATA/namespaced-20mb.xml" >"$RESULTS/faithful.md"
say "faithful_edits"
"$BUILD/bench/faithful_edits" "$DATA/realistic-20mb.xml" "$DATA/namespaced-20mb.xml" \
  >"$RESULTS/faithful_edits.md"
say "io_scale"
"$BUILD/bench/io_scale" $quick_flag --data "$DATA" >"$RESULTS/io_scale.md"
say "compare"
corpus_args=(--corpus "")
[ -d "$CORPUS" ] && corpus_args=(--corpus "$CORPUS")
"$BUILD/bench/compare" --data "$DATA" "${corpus_args[@]}" --out "$RESULTS/compare.json" \
  --timeout "$TIMEOUT" "${compare_inputs[@]}"

# The pull reader on a generated catalogue of 1 GB (100 MB quick), written to
# bench/data and removed after, and dendrel select --count through a pipe at
# ten times that, generated on the fly: about five minutes.
say "stream_scale"
"$BUILD/bench/stream_scale" --mb "$([ "$QUICK" = 1 ] && echo 100 || echo 1024)" --data "$DATA" \
  --cli "$BUILD/tools/dendrel" >"$RESULTS/stream_scale.md"

say "path_query"
"$BUILD/bench/path_query" $quick_flag --data "$DATA" >"$RESULTS/path_query.md"

say "cxx_face"
"$BUILD/bench/cxx_face" --input "$DATA/realistic-50mb.xml" $([ "$QUICK" = 1 ] && echo "--rounds 5") \
  >"$RESULTS/cxx_face.md"

say "report"
python3 bench/report.py "$RESULTS"
say "done: $RESULTS/table.md, $RESULTS/realistic.svg"
