#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
#   install-deps.sh          what building and running the library and tools needs
#   install-deps.sh --check  that, plus what the tests need (compilers for the
#                            sanitizer builds, test frameworks, Python test modules)
set -euo pipefail

build_packages=(
  build-essential cmake pkg-config
  libcli11-dev libspng-dev libtiff-dev
  python3-dev pybind11-dev python3-numpy
)
test_packages=(
  clang libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  python3 python3-matplotlib
  python3-pytest python3-hypothesis python3-venv python3-setuptools
  python3-dask python3-distributed python3-pandas
)

packages=("${build_packages[@]}")
if [ "${1:-}" = "--check" ]; then
  packages+=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
