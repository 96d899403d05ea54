#!/bin/sh
# Fails when the shared library exports a defined symbol outside the
# dendrel_ prefix: internals and the C++ runtime must stay hidden.
# check_exports.sh LIBRARY
set -eu
library=$1
symbols=$(nm -D --defined-only "$library" | awk '{ print $NF }')
[ -n "$symbols" ] || { echo "no exported symbols in $library" >&2; exit 1; }
stray=$(printf '%s\n' "$symbols" |
  grep -v -E '^(dendrel_[a-z0-9_]+|_init|_fini|_edata|_end|__bss_start)$' || true)
printf '%s\n' "$symbols" | grep '^dendrel_' | sort
if [ -n "$stray" ]; then
  echo "symbols exported outside the dendrel_ prefix:" >&2
  printf '%s\n' "$stray" >&2
  exit 1
fi
