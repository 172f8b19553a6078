#!/usr/bin/env bash
# Builds the library and its unit tests (differential and fuzz-replay
# programs included) with Debian's cross compiler for one CPU and runs every
# test under qemu-user.
#   cross_check.sh s390x|aarch64
# GoogleTest is built for the target from Debian's sources in
# /usr/src/googletest, once per build folder. Everything lands under
# $CROSS_BUILD (default build-cross-<arch>).
set -euo pipefail
arch="${1:?usage: cross_check.sh s390x|aarch64}"
root="$(cd "$(dirname "$0")/.." && pwd)"
toolchain="$root/cmake/toolchain-$arch.cmake"
[ -f "$toolchain" ] || { echo "cross_check.sh: no toolchain file for '$arch'" >&2; exit 2; }
build="${CROSS_BUILD:-$root/build-cross-$arch}"
jobs="${JOBS:-2}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# No debug information: the cross build is for running the tests.
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
       "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG")

gtest="$build/googletest"
if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "--- GoogleTest for $arch (from /usr/src/googletest)"
  cmake -S /usr/src/googletest -B "$build/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    "${launcher[@]}" "${flags[@]}" -DCMAKE_INSTALL_PREFIX="$gtest" -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$build/googletest-build" -j "$jobs" >/dev/null
  cmake --install "$build/googletest-build" >/dev/null
fi

# nlohmann-json is header-only: a prefix of its own, so that its include
# folder is not the host's /usr/include, which the cross compiler must not see.
json="$build/json"
mkdir -p "$json/include" "$json/share/cmake"
ln -sfn /usr/include/nlohmann "$json/include/nlohmann"
ln -sfn /usr/share/cmake/nlohmann_json "$json/share/cmake/nlohmann_json"

echo "--- zivudurod for $arch"
cmake -S "$root" -B "$build/zivudurod" -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${launcher[@]}" "${flags[@]}" \
  -DZIVUDUROD_BUILD_TESTS=ON -DZIVUDUROD_BUILD_TOOLS=OFF -DZIVUDUROD_BUILD_PYTHON=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON -DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON \
  -DCMAKE_PREFIX_PATH="$gtest;$json" >/dev/null
cmake --build "$build/zivudurod" -j "$jobs"
cd "$build/zivudurod"
ctest --output-on-failure -j "$jobs"
