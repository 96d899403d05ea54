#!/bin/sh
# Fails when a source folder includes from a folder above it or beside it:
# common <- tree <- read, write, traverse (src/README.md).
# check_layers.sh SRC_DIR
set -eu
src=$1
allowed() {
  case $1 in
    common) echo "common" ;;
    tree) echo "common tree" ;;
    read | write | traverse) echo "common tree $1" ;;
    *) echo "" ;;
  esac
}
bad=0
for dir in "$src"/*/; do
  layer=$(basename "$dir")
  ok=$(allowed "$layer")
  if [ -z "$ok" ]; then
    echo "src/$layer: a folder that src/README.md does not place" >&2
    bad=1
    continue
  fi
  for file in "$dir"*; do
    for used in $(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_]*\)/.*|\1|p' "$file" | sort -u); do
      case " $ok " in
        *" $used "*) ;;
        *) echo "src/$layer/$(basename "$file") includes from $used/" >&2; bad=1 ;;
      esac
    done
  done
done
exit $bad
