#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs a consumer
# with the exported CMake package and with pkg-config.
set -euo pipefail
build="$1" source="$2" flags="${3:-}" cxx="${4:-c++}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source/Tests/Install/consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib" "$work/cmake-build/consumer" | grep -q "^3 ok $work/prefix/share/orvanebase/Resources/Languages/Locale.encodings$"
# Library resources come from the prefix (a scratch home has none of its own).
HOME="$work" LD_LIBRARY_PATH="$work/prefix/lib" "$work/cmake-build/resources" \
  | grep -q "^$work/prefix/share/orvanebase/Resources/DTDs/catalog-1_0.dtd (none)$"
PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" "$cxx" $flags "$source/Tests/Install/consumer/main.cpp" \
  $(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs orvanebase) -o "$work/pc-consumer"
LD_LIBRARY_PATH="$work/prefix/lib" "$work/pc-consumer" >/dev/null
echo "install check passed"
