#!/bin/sh
# Fails when the first C block of the README differs from the example file.
readme=$1
example=$2
awk '/^```c$/ {on=1; next} /^```$/ && on {exit} on {print}' "$readme" | diff -u "$example" - >&2
