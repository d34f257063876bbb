#!/usr/bin/env bash
# Builds the installed OpenPGP API examples against an install prefix, both
# with find_package(VeskOpenPGP) and with pkg-config (vesk-openpgp), warnings
# as errors, and runs each build's programs: any failure fails the check.
#   api-examples.sh PREFIX
set -euo pipefail
prefix=$(cd "$1" && pwd)
examples=$(find "$prefix" -path '*/doc/libvesk-openpgp-dev/examples' -type d | head -1)
[ -n "$examples" ] || { echo "api-examples: no examples under $prefix" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags="-Wall -Wextra -Wpedantic -Werror"
programs="encrypt_file sign_verify make_key"
libdir=$(dirname "$(find "$prefix" -name 'libvesk_openpgp.so' | head -1)")

cmake -S "$examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake" >/dev/null

mkdir -p "$work/pc"
export PKG_CONFIG_PATH="$libdir/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
for p in $programs; do
  # shellcheck disable=SC2046,SC2086
  c++ -std=c++20 $flags $(pkg-config --cflags vesk-openpgp) "$examples/$p.cpp" -o "$work/pc/$p" \
    $(pkg-config --libs vesk-openpgp)
done

for build in cmake pc; do
  for p in $programs; do
    LD_LIBRARY_PATH="$libdir" "$work/$build/$p" >"$work/$p.out" 2>&1 ||
      { echo "api-examples: $build/$p failed:" >&2; cat "$work/$p.out" >&2; exit 1; }
  done
done
echo "api-examples: $programs built with find_package and pkg-config, and ran"
