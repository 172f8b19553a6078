#!/usr/bin/env bash
# Builds the library as a Windows DLL with mingw-w64 together with its unit
# tests and runs every test under wine.
#   windows_check.sh
# GoogleTest is built for Windows from Debian's sources in /usr/src/googletest,
# once per build folder. Everything lands under $WINDOWS_BUILD (default
# build-windows).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
toolchain="$root/cmake/toolchain-mingw64.cmake"
build="${WINDOWS_BUILD:-$root/build-windows}"
jobs="${JOBS:-2}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
       "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG")

gtest="$build/googletest"
if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "--- GoogleTest for Windows (from /usr/src/googletest)"
  cmake -S /usr/src/googletest -B "$build/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    "${launcher[@]}" "${flags[@]}" -DCMAKE_INSTALL_PREFIX="$gtest" -DCMAKE_INSTALL_LIBDIR=lib \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$build/googletest-build" -j "$jobs" >/dev/null
  cmake --install "$build/googletest-build" >/dev/null
fi

# nlohmann-json is header-only: a prefix of its own, away from the host's
# /usr/include.
json="$build/json"
mkdir -p "$json/include" "$json/share/cmake"
ln -sfn /usr/include/nlohmann "$json/include/nlohmann"
ln -sfn /usr/share/cmake/nlohmann_json "$json/share/cmake/nlohmann_json"

# wine keeps its settings in a prefix of this build, made quietly once.
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1 || true
fi

echo "--- zivudurod for Windows"
cmake -S "$root" -B "$build/zivudurod" -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${launcher[@]}" "${flags[@]}" \
  -DZIVUDUROD_BUILD_TESTS=ON -DZIVUDUROD_BUILD_TOOLS=OFF -DZIVUDUROD_BUILD_PYTHON=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON -DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON \
  -DCMAKE_PREFIX_PATH="$gtest;$json" -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$build/zivudurod/bin" >/dev/null
# Programs and the DLL share one folder, where Windows looks for DLLs.
cmake --build "$build/zivudurod" -j "$jobs" "$@"
cd "$build/zivudurod"
ctest --output-on-failure -j "$jobs"
