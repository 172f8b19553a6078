#!/usr/bin/env bash
# `make demo` in a fresh clone, on this machine made to look like one that
# has only the build packages: in a private mount namespace an overlay over
# /usr hides every file of the test packages and of what they alone pull in
# (scripts/install-deps.sh --list test, with their dependencies, less those
# of the build packages and the base system). Nothing is uninstalled; dpkg
# still lists the hidden packages, so install-deps.sh asks for nothing.
# Fails when make demo fails or leaves no pictures or no video.
#   demo_fresh.sh [COMMIT]   (default HEAD; needs root for unshare and mount)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
commit="${1:-HEAD}"

if [ "$(id -u)" -ne 0 ]; then
  echo "demo_fresh.sh: needs root (a private mount namespace and an overlay over /usr)" >&2
  exit 1
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/zivudurod-demo-fresh.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
git clone -q --no-checkout "$repo" "$scratch/src"
git -C "$scratch/src" checkout -q --detach "$(git -C "$repo" rev-parse "$commit")"

# Installed packages with their installed dependencies, one per line.
closure() {
  local installed=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && installed+=("$p")
  done
  [ ${#installed[@]} -eq 0 ] && return 0
  apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
    --no-breaks --no-replaces --no-enhances "${installed[@]}" 2>/dev/null |
    grep -v '^[ <]' | sed 's/:.*//' | sort -u
}
mapfile -t build_pkgs < <(bash "$repo/scripts/install-deps.sh" --list build)
mapfile -t test_pkgs < <(bash "$repo/scripts/install-deps.sh" --list test)
closure "${build_pkgs[@]}" > "$scratch/build.txt"
closure "${test_pkgs[@]}" > "$scratch/test.txt"
dpkg-query -W -f='${Package} ${Priority} ${Essential}\n' |
  awk '$2 == "required" || $2 == "important" || $3 == "yes" { print $1 }' | sort -u > "$scratch/base.txt"
comm -23 "$scratch/test.txt" "$scratch/build.txt" | comm -23 - "$scratch/base.txt" > "$scratch/hidden.txt"
echo "hiding the files of $(wc -l < "$scratch/hidden.txt") packages"

# Inside the namespace: the whiteouts, the overlay, then the demo.
cat > "$scratch/inside.sh" <<'EOF'
set -euo pipefail
scratch="$1"
mount -t tmpfs tmpfs "$scratch/overlay"
mkdir -p "$scratch/overlay/upper" "$scratch/overlay/work"
python3 - "$scratch/hidden.txt" "$scratch/overlay/upper" <<'PY'
# A whiteout for each path under /usr that only hidden packages own: a
# whole folder where no other package has anything in it, else the files.
import glob, os, sys
hidden = set(open(sys.argv[1]).read().split())
upper = sys.argv[2]
def usr_path(p):
    for top in ("/bin/", "/sbin/", "/lib/", "/lib32/", "/lib64/"):
        if p.startswith(top):
            return "/usr" + p
    return p
owned, kept = set(), set()
for lst in glob.glob("/var/lib/dpkg/info/*.list"):
    package = os.path.basename(lst)[:-5].split(":")[0]
    paths = {usr_path(l.rstrip("\n")) for l in open(lst, errors="replace") if l.startswith("/")}
    (owned if package in hidden else kept).update(paths)
hide = sorted(p for p in owned - kept if p.startswith("/usr/") and os.path.lexists(p))
whole = set()
count = 0
for p in hide:
    parts = p.split("/")
    if any("/".join(parts[:k]) in whole for k in range(2, len(parts))):
        continue  # inside a folder hidden whole
    target = upper + p[len("/usr"):]  # the upper layer stands for /usr
    os.makedirs(os.path.dirname(target), exist_ok=True)
    os.mknod(target, 0o600 | 0o020000, os.makedev(0, 0))
    count += 1
    if os.path.isdir(p) and not os.path.islink(p):
        whole.add(p)
print(f"{count} whiteouts ({len(whole)} of them folders)")
PY
mount -t overlay overlay -o "lowerdir=/usr,upperdir=$scratch/overlay/upper,workdir=$scratch/overlay/work" /usr

# The hiding works, or this stage proves nothing.
hash -r
for program in ffprobe ffmpeg chromium node npm clang clang++; do
  if command -v "$program" >/dev/null 2>&1; then
    echo "demo_fresh.sh: $program is still visible" >&2; exit 1
  fi
done
for path in /usr/include/gtest /usr/include/gmock /usr/include/benchmark /usr/include/nlohmann; do
  if [ -e "$path" ]; then echo "demo_fresh.sh: $path is still visible" >&2; exit 1; fi
done
for module in pytest hypothesis matplotlib dask distributed pandas; do
  if /usr/bin/python3 -c "import $module" >/dev/null 2>&1; then
    echo "demo_fresh.sh: the Python module $module is still importable" >&2; exit 1
  fi
done

cd "$scratch/src"
make demo
pictures=$(find build/demo -name '*.png' | wc -l)
if [ "$pictures" -eq 0 ] || [ ! -s build/demo/demo.mp4 ]; then
  echo "demo_fresh.sh: make demo wrote ${pictures} pictures and $( [ -s build/demo/demo.mp4 ] && echo a || echo no ) video" >&2
  exit 1
fi
echo "demo_fresh.sh: make demo in a fresh clone without the test packages: ${pictures} pictures and a video"
EOF
mkdir -p "$scratch/overlay"
unshare -m --propagation private bash "$scratch/inside.sh" "$scratch"
