#!/bin/sh
# Installs the built library into a scratch prefix, then builds and runs
# consumers against that install alone: a C99 program through pkg-config,
# linked with the shared library and once more with the static one
# (pkg-config --static), a CMake project in C and C++, and one in C++ alone
# on the C++ face, each through find_package(dendrel).
#
# check.sh BUILD_DIR SCRATCH_DIR CC CXX GENERATOR [EXTRA_FLAGS]
# EXTRA_FLAGS go to every compile and link (the sanitizer flags of the build).
set -eu
build_dir=$1
scratch=$2
cc=$3
cxx=$4
generator=$5
extra=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
prefix=$scratch/prefix

rm -rf "$scratch"
mkdir -p "$scratch"
cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log"

# libdendrel.so -> libdendrel.so.0 -> libdendrel.so.0.x.y, and the soname
# that programs record is the middle one.
libfile=$(find "$prefix" -name 'libdendrel.so' | head -n 1)
[ -n "$libfile" ] || { echo "no libdendrel.so in the install" >&2; exit 1; }
[ "$(readlink "$libfile")" = libdendrel.so.0 ] || { echo "libdendrel.so is no link to libdendrel.so.0" >&2; exit 1; }
real=$(readlink "$(dirname "$libfile")/libdendrel.so.0")
case $real in
  libdendrel.so.0.*.*) ;;
  *) echo "libdendrel.so.0 links to '$real', not a versioned file" >&2; exit 1 ;;
esac
[ -f "$(dirname "$libfile")/$real" ] || { echo "$real is missing" >&2; exit 1; }
readelf -d "$libfile" | grep -q 'SONAME.*\[libdendrel\.so\.0\]' ||
  { echo "the library's soname is not libdendrel.so.0" >&2; exit 1; }

pc=$(find "$prefix" -path '*/pkgconfig/dendrel.pc' | head -n 1)
[ -n "$pc" ] || { echo "no dendrel.pc in the install" >&2; exit 1; }
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir dendrel)
[ -f "$libdir/libdendrel.so" ] || { echo "dendrel.pc names a wrong libdir: $libdir" >&2; exit 1; }

# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $extra -o "$scratch/consumer_pkgconfig" \
  "$here/consumer.c" $(pkg-config --cflags --libs dendrel) -Wl,-rpath,"$libdir"
"$scratch/consumer_pkgconfig"

# The static library: the same program, no libdendrel.so needed to run it.
[ -f "$libdir/libdendrel.a" ] || { echo "no libdendrel.a beside libdendrel.so" >&2; exit 1; }
nm --defined-only "$libdir/libdendrel.a" 2>/dev/null | grep -q ' T dendrel_parse_data$' ||
  { echo "libdendrel.a lacks dendrel_parse_data" >&2; exit 1; }
# A fully static program (-static) as pkg-config --static describes it; a
# sanitizer's runtime cannot be linked so, and there the archive is named
# instead, the rest linked as usual.
if [ -z "$extra" ]; then
  # shellcheck disable=SC2046
  "$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror -static -o "$scratch/consumer_static" \
    "$here/consumer.c" $(pkg-config --static --cflags --libs dendrel) 2>"$scratch/static-link.log" ||
    { cat "$scratch/static-link.log" >&2; exit 1; }
else
  # shellcheck disable=SC2046,SC2086
  "$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $extra -o "$scratch/consumer_static" \
    "$here/consumer.c" $(pkg-config --cflags dendrel) "$libdir/libdendrel.a" \
    $(pkg-config --static --libs dendrel | sed 's/-ldendrel//')
fi
no_shared() {
  if readelf -d "$1" | grep -q 'NEEDED.*libdendrel'; then
    echo "$1 needs libdendrel.so" >&2
    exit 1
  fi
}
no_shared "$scratch/consumer_static"
"$scratch/consumer_static"

cmake -S "$here" -B "$scratch/cmake-build" -G "$generator" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="$extra" -DCMAKE_CXX_FLAGS="$extra" \
  -DCMAKE_EXE_LINKER_FLAGS="$extra" >"$scratch/configure.log"
cmake --build "$scratch/cmake-build" >"$scratch/build.log"
"$scratch/cmake-build/consumer_c"
"$scratch/cmake-build/consumer_cxx"

cmake -S "$here/cxx" -B "$scratch/cmake-cxx" -G "$generator" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" >"$scratch/configure-cxx.log"
cmake --build "$scratch/cmake-cxx" >"$scratch/build-cxx.log"
no_shared "$scratch/cmake-cxx/face_static"
"$scratch/cmake-cxx/face_shared"
"$scratch/cmake-cxx/face_static"
