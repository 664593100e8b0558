#!/usr/bin/env bash
# Installs the build into a fresh prefix, then builds and runs a C host (consumer/consumer.c)
# against each installed library twice: through the CMake package (find_package(discotune
# CONFIG) and discotune::<name>) and through pkg-config. Each host must record the library's
# SONAME lib<name>.so.<major>, see the library's own generator block and print the first
# draws of seed 1.
#
#   install_test.sh CMAKE BUILD_DIR WORK_DIR LIBDIR MAJOR C_COMPILER MAKE_PROGRAM [CFLAGS]
set -euo pipefail
cmake=$1 build=$2 work=$3 libdir=$4 major=$5 cc=$6 make_program=$7 cflags=${8:-}
here=$(cd "$(dirname "$0")" && pwd)
libraries=(discotune gibbsone gibbstwo)
# history(1) is the seed and history(2) = 30269 history(1); the uniforms are 1077925084/B,
# 1163134719/B and 3791994086/B with B = 4294967291 (tests/host/c_header_test.c).
expected='history 1 30269
uniforms 0.25097399141054366 0.2708134055962011 0.88289242480286911'

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log"

failed=0
fail() {
  echo "install_test: $*" >&2
  failed=1
}

for library in "${libraries[@]}"; do
  soname=lib$library.so.$major
  [ -L "$prefix/$libdir/$soname" ] || fail "$prefix/$libdir/$soname is not installed as a link"
  readelf -d "$prefix/$libdir/lib$library.so" | grep -qF "Library soname: [$soname]" ||
    fail "lib$library.so does not carry the SONAME $soname"
done
grep -qxF 'Copyright (c) 2026 The discotune developers' "$prefix/share/doc/discotune/LICENSE" ||
  fail "share/doc/discotune/LICENSE is missing or has no copyright line"

check() {  # HOW LIBRARY PROGRAM: the program links LIBRARY by its SONAME and prints the draws
  local how=$1 library=$2 program=$3 output
  readelf -d "$program" | grep -qF "Shared library: [lib$library.so.$major]" ||
    fail "$how: $program does not need lib$library.so.$major"
  if ! output=$(LD_LIBRARY_PATH="$prefix/$libdir" "$program" 2>&1); then
    fail "$how: $program failed: $output"
  elif [ "$output" != "$expected" ]; then
    fail "$how, $library: printed"$'\n'"$output"$'\n'"instead of"$'\n'"$expected"
  fi
}

# The CMake package, found through CMAKE_PREFIX_PATH as a host would.
"$cmake" -S "$here/consumer" -B "$work/cmake" -G Ninja -DCMAKE_MAKE_PROGRAM="$make_program" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; exit 1; }
grep -qxF "discotune_DIR:PATH=$prefix/$libdir/cmake/discotune" "$work/cmake/CMakeCache.txt" ||
  fail "find_package found another discotune than $prefix"
"$cmake" --build "$work/cmake" >"$work/cmake-build.log" 2>&1 ||
  { cat "$work/cmake-build.log" >&2; exit 1; }
for library in "${libraries[@]}"; do
  check cmake "$library" "$work/cmake/consumer_$library"
done

# pkg-config, with only the fresh prefix on its path.
if ! command -v pkg-config >/dev/null; then
  echo "install_test: pkg-config not found (scripts/setup.sh installs it)" >&2
  exit 1
fi
for library in "${libraries[@]}"; do
  flags=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" PKG_CONFIG_LIBDIR="" \
          pkg-config --cflags --libs "$library")
  # shellcheck disable=SC2086  # the flags are words
  "$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror $cflags "$here/consumer/consumer.c" $flags \
    -o "$work/pkgconfig_$library"
  check pkg-config "$library" "$work/pkgconfig_$library"
done

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "install_test: the CMake package and pkg-config give working hosts of all three libraries"
