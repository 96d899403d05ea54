#!/bin/bash
# The instructions of each edit_scale operation on dendrel's trees, counted
# by callgrind at N and 10N: a markdown table on standard output. Unlike the
# times, instruction counts do not depend on the caches, so their ratio
# shows whether the work itself grows linearly (10) or faster.
#
# usage: bench/edit_count.sh EDIT_SCALE_BINARY [N]
set -euo pipefail
binary=$1
n=${2:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ops=(build copy insert_before remove move walk free)
count() {  # shape nodes -> "op instructions" lines
  rm -f "$work"/cg.*
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$work/cg.%p" \
    "$binary" --count "$1" "$2" >/dev/null 2>&1
  for f in "$work"/cg.*.*; do
    awk '/^desc: Trigger: Client Request:/ {op=$5} /^totals:/ {print op, $2}' "$f"
  done
}

echo "| shape | operation | instructions at $n | at $((n * 10)) | ratio |"
echo "|---|---|---:|---:|---:|"
for shape in fan chain; do
  count "$shape" "$n" >"$work/small"
  count "$shape" $((n * 10)) >"$work/large"
  for op in "${ops[@]}"; do
    a=$(awk -v op="$op" '$1 == op {print $2}' "$work/small")
    b=$(awk -v op="$op" '$1 == op {print $2}' "$work/large")
    [ -n "$a" ] && [ -n "$b" ] || continue
    awk -v s="$shape" -v op="$op" -v a="$a" -v b="$b" \
      'BEGIN { printf "| %s | %s | %.1f M | %.1f M | %.2f |\n", s, op, a / 1e6, b / 1e6, b / a }'
  done
done
