#!/bin/sh
# Installs the Debian packages the build needs, when any is missing.
# As root it runs apt-get; otherwise it prints the one line to run and fails.
set -e
PACKAGES="cmake ninja-build g++ pkg-config libglib2.0-dev libexpat1-dev googletest libgtest-dev $EXTRA_PACKAGES"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq $missing
else
  echo "Missing packages. Run: sudo apt-get install -y$missing" >&2
  exit 1
fi
