#!/usr/bin/env bash
# The tool's picture and video output rates on a synthetic 640 x 512 fusion
# recording: `export` (PNG, one worker unless said, so frames/s is per core;
# `--compression default` writes what export wrote before it had the choice)
# and `video` in each format. Prints one Markdown table.
#   bench_tool.sh TOOL [FRAMES]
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
    if ! { time "$tool" "$@" --quiet 2>"$work/err"; } 2>"$work/time"; then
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
