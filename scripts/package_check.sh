#!/usr/bin/env bash
# Builds the Debian packages with CPack and tries them as a user would:
# lintian must report no error, and after unpacking every package into a
# throw-away root (dpkg-deb -x; nothing is installed on this machine) a
# small program builds against the library through find_package and
# through pkg-config, the tool runs, its manual page shows and the Python
# module imports.
#   package_check.sh [BUILD_DIR]     (default build-package)
set -euo pipefail
root_dir="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root_dir/build-package}"
jobs="${JOBS:-2}"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root_dir" -B "$build" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_RPATH=ON -DZIVUDUROD_MANPAGE_GZIP=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DZIVUDUROD_BUILD_TESTS=ON -DZIVUDUROD_BUILD_TOOLS=ON -DZIVUDUROD_BUILD_PYTHON=ON >/dev/null
# Only what the packages hold, and the test frame's generator.
cmake --build "$build" -j "$jobs" --target zivudurod zivudurod_cli zivudurod_manpage zivudurod_python \
  consumer_frame_gen
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)

debs=("$build"/*.deb)
names=()
for deb in "${debs[@]}"; do names+=("$(dpkg-deb -f "$deb" Package)"); done
expected="libzivudurod-dev libzivudurod1 python3-zivudurod zivudurod"
[ "$(printf '%s\n' "${names[@]}" | sort | tr '\n' ' ')" = "$expected " ] ||
  { echo "packages: ${names[*]}, expected $expected" >&2; exit 1; }

echo "--- lintian"
lintian --fail-on error "${debs[@]}"

echo "--- dependencies"
fail=0
expect_depends() {
  local deb pattern="$2" depends
  deb="$(ls "$build"/"$1"_*.deb)"
  depends="$(dpkg-deb -f "$deb" Depends)"
  echo "$1: $depends"
  grep -Eq "$pattern" <<<"$depends" || { echo "  expected $pattern" >&2; fail=1; }
}
version="$(dpkg-deb -f "$(ls "$build"/libzivudurod1_*.deb)" Version)"
expect_depends libzivudurod1 'libstdc\+\+6'
expect_depends libzivudurod-dev "libzivudurod1 \(= $version\)"
expect_depends zivudurod "libzivudurod1 \(= $version\).*|libavcodec"
expect_depends python3-zivudurod 'python3-numpy'
[ "$(dpkg-deb -f "$(ls "$build"/libzivudurod1_*.deb)" Section)" = libs ] || fail=1
[ $fail -eq 0 ]

echo "--- unpacked into a throw-away root"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/zivudurod-package.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
root="$scratch/root"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
libdir="lib/$multiarch"
[ -L "$root/usr/$libdir/libzivudurod.so.1" ] || { echo "no libzivudurod.so.1 in the packages" >&2; exit 1; }
soname="$(objdump -p "$root/usr/$libdir/libzivudurod.so.1" | awk '$1 == "SONAME" {print $2}')"
[ "$soname" = libzivudurod.so.1 ] || { echo "SONAME is '$soname'" >&2; exit 1; }

work="$scratch/work"
mkdir -p "$work"
"$build/tests/consumer/consumer_frame_gen" "$work/frame.bin" "$work/frame.expected"
for step in find_package pkg-config; do
  cmake -DSTEP=$step -DSTAGE="$root/usr" -DWORK="$work" -DLIBDIR="$libdir" \
    -DPROJECT_DIR="$root_dir/tests/consumer/project" -DCXX="$(command -v c++)" -DGENERATOR="Unix Makefiles" \
    -DVERSION="$version" -DSHARED=ON -P "$root_dir/tests/consumer/consumer.cmake"
  echo "consumer through $step: built and run"
done

export LD_LIBRARY_PATH="$root/usr/$libdir"
tool_version="$("$root/usr/bin/zivudurod" --version)"
[ "$tool_version" = "zivudurod $version" ] || { echo "zivudurod --version: '$tool_version'" >&2; exit 1; }
echo "zivudurod --version: $tool_version"
page="$(MANWIDTH=80 man -M "$root/usr/share/man" zivudurod 2>&1 | head -4)"
grep -q "zivudurod - look into thermal camera recordings" <<<"$page" ||
  { echo "man zivudurod shows: $page" >&2; exit 1; }
echo "man zivudurod: $(grep ' - ' <<<"$page" | sed 's/^ *//')"
[ -f "$root/usr/share/bash-completion/completions/zivudurod" ] || { echo "no bash completion" >&2; exit 1; }
(cd "$scratch" && PYTHONPATH="$root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -c 'import zivudurod, sys; assert zivudurod.__file__.startswith(sys.argv[1]), zivudurod.__file__; print("python3 -c import zivudurod:", zivudurod.__file__)' "$root")
echo "packages: $(cd "$build" && ls *.deb | tr '\n' ' ')"
