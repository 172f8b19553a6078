#!/usr/bin/env bash
# The tool's picture and video output rates on a synthetic 640 x 512 fusion
# recording: `export` (PNG, one worker unless said, so frames/s is per core;
# `--compression default` writes what export wrote before it had the choice)
# and `video` in each format. Prints one Markdown table.
#   bench_tool.sh TOOL [FRAMES]
# Then --jobs 1 against --jobs 2 for the commands that split their frames
# over workers, and the Python package's read_all when it is built beside
# the tool (PYTHON_DIR: the folder holding zivudurod/).
set -euo pipefail
tool=$1
frames=${2:-150}
work=$(mktemp -d "${TMPDIR:-/tmp}/zivudurod-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$tool" synth -o "$work/rec.krf" --kind fusion --size 640x512 --frames "$frames" --quiet

# Runs the tool three times; prints the fastest wall time and that run's CPU
# seconds (user + system, all threads).
best() {
  local best_wall="" best_cpu="" TIMEFORMAT='%R %U %S'
  for _ in 1 2 3; do
    rm -rf "$work/out" "$work"/video.*
    if ! { time "$tool" "$@" --quiet >/dev/null 2>"$work/err"; } 2>"$work/time"; then
      cat "$work/err" >&2
      exit 1
    fi
    local wall user sys
    read -r wall user sys <"$work/time"
    if [ -z "$best_wall" ] || [ "$(echo "$wall < $best_wall" | bc -l)" = 1 ]; then
      best_wall=$wall
      best_cpu=$(echo "$user + $sys" | bc -l)
    fi
  done
  echo "$best_wall $best_cpu"
}

row() { # label, output size in bytes, then the tool's arguments
  local label=$1 output=$2
  shift 2
  read -r wall cpu < <(best "$@")
  local bytes
  bytes=$(du -cb $output | tail -1 | cut -f1)
  printf "| %-42s | %8.1f | %12.1f | %12d |\n" "$label" "$(echo "$frames / $wall" | bc -l)" \
    "$(echo "$frames / $cpu" | bc -l)" "$((bytes / frames))"
}

echo
echo "zivudurod tool: $frames frames of 640x512 (fusion recording), fastest of 3 runs each"
echo
printf "| %-42s | %8s | %12s | %12s |\n" "output" "frames/s" "frames/CPU s" "bytes/frame"
printf "|%s|%s|%s|%s|\n" "--------------------------------------------" "----------" "--------------" "--------------"
for level in default best fast; do
  row "export PNG, fusion, --compression $level" "$work/out/*.png" export "$work/rec.krf" -o "$work/out" --jobs 1 \
    --compression "$level"
done
row "export PNG, fusion, fast, --jobs 2" "$work/out/*.png" export "$work/rec.krf" -o "$work/out" --jobs 2
row "export PNG, gray, --compression default" "$work/out/*.png" export "$work/rec.krf" -o "$work/out" --jobs 1 \
  --palette gray --compression default
row "export PNG, gray, fast" "$work/out/*.png" export "$work/rec.krf" -o "$work/out" --jobs 1 --palette gray
row "export PNG, fusion, fast, --visible side" "$work/out/*.png" export "$work/rec.krf" -o "$work/out" --jobs 1 \
  --visible side
row "video MP4 (H.264), fusion" "$work/video.mp4" video "$work/rec.krf" -o "$work/video.mp4"
row "video WebM (VP9), fusion" "$work/video.webm" video "$work/rec.krf" -o "$work/video.webm"
row "video GIF, fusion" "$work/video.gif" video "$work/rec.krf" -o "$work/video.gif"
row "video MP4, fusion, --visible side" "$work/video.mp4" video "$work/rec.krf" -o "$work/video.mp4" --visible side

# --jobs 1 against --jobs 2: wall times, fastest of 3 runs each, and their
# ratio. The frames are split over the workers, never a frame within, so on
# two free cores the target is 1.7x. A recording of many frames, so that the
# tool's start (some 50 ms of loading its libraries) and the index weigh
# little: all of it for info, stats and the Python package's read_all
# (threads=1 against 2, when the build has the package), its first 300
# frames for export and video.
scale_frames=${JOBS_BENCH_FRAMES:-1000}
"$tool" synth -o "$work/long.krm" --kind movie --size 640x512 --frames "$scale_frames" --quiet

jobs_row() { # label, then the tool's arguments without --jobs
  local label=$1
  shift
  local one two
  read -r one _ < <(best "$@" --jobs 1)
  read -r two _ < <(best "$@" --jobs 2)
  printf "| %-40s | %9.2f | %9.2f | %6.2fx | %7s |\n" "$label" "$one" "$two" "$(echo "$one / $two" | bc -l)" \
    "$(if [ "$(echo "$one / $two >= 1.7" | bc -l)" = 1 ]; then echo yes; else echo NO; fi)"
}

echo
echo "--jobs 1 vs --jobs 2: $scale_frames frames of 640x512 (movie recording), wall seconds, fastest of 3 runs;" \
  "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf "| %-40s | %9s | %9s | %7s | %7s |\n" "command" "--jobs 1" "--jobs 2" "ratio" ">= 1.7x"
printf "|%s|%s|%s|%s|%s|\n" "------------------------------------------" "-----------" "-----------" "---------" "---------"
# What two busy processes get against one on this machine now: the ceiling
# of every ratio below while other work shares the cores.
busy() {
  local TIMEFORMAT='%R'
  { time { for _ in $(seq "$1"); do /usr/bin/python3 -c 'sum(range(40000000))' & done; wait; }; } 2>&1
}
best_busy() {
  local best="" t
  for _ in 1 2 3; do
    t=$(busy "$1")
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
one=$(best_busy 1)
two=$(best_busy 2)
printf "| %-40s | %9.2f | %9.2f | %6.2fx | %7s |\n" "machine now: 1 vs 2 busy processes" "$one" "$(echo "$two / 2" | bc -l)" \
  "$(echo "2 * $one / $two" | bc -l)" "ceiling"
jobs_row "info --frames" info "$work/long.krm" --frames
jobs_row "export PNG, fusion palette, 300 frames" export "$work/long.krm" -o "$work/out" --frames 1-300
jobs_row "video MP4 (H.264), 300 frames" video "$work/long.krm" -o "$work/video.mp4" --frames 1-300
jobs_row "video GIF, 300 frames" video "$work/long.krm" -o "$work/video.gif" --frames 1-300
jobs_row "stats, whole frame" stats "$work/long.krm"

python_dir=${PYTHON_DIR:-$(dirname "$tool")/../../python}
if [ -f "$python_dir/zivudurod/__init__.py" ] && ls "$python_dir"/zivudurod/_zivudurod*.so >/dev/null 2>&1; then
  PYTHONPATH=$python_dir /usr/bin/python3 - "$work/long.krm" <<'PY'
import sys, time
import zivudurod as zd

rec = zd.open(sys.argv[1])
def best(threads):
    times = []
    for _ in range(3):
        start = time.perf_counter()
        rec.read_all(threads=threads)
        times.append(time.perf_counter() - start)
    return min(times)
one, two = best(1), best(2)
ratio = one / two
print(f"| {'Python read_all, threads=1 vs 2':<40} | {one:9.2f} | {two:9.2f} | {ratio:6.2f}x | {'yes' if ratio >= 1.7 else 'NO':>7} |")
PY
else
  printf "| %-40s | %9s | %9s | %7s | %7s |\n" "Python read_all (package not built)" "-" "-" "-" "-"
fi
