#!/bin/sh
# Fails when the first block of the README in a language (c unless given)
# differs from the example file.
readme=$1
example=$2
lang=${3:-c}
awk -v fence="\`\`\`$lang" '$0 == fence {on=1; next} /^```$/ && on {exit} on {print}' "$readme" |
  diff -u "$example" - >&2
