#!/usr/bin/env bash
# compare_driver.sh TOOL NATIVE_DRIVER NODE WASM_DRIVER_JS WORKDIR
# Synthesises recordings (a movie at the largest camera size, a fusion
# recording, one with a chance signature, a damaged one), runs both drivers
# on each and on a sample of number texts (--numbers), and fails when any
# output differs. Exit 77: no WebAssembly build to compare with.
set -euo pipefail
tool=$1 native=$2 node=$3 wasm=$4 work=$5
if [ ! -f "$wasm" ]; then
  echo "no WebAssembly driver at $wasm (make web builds it): skipped"
  exit 77
fi
rm -rf "$work" && mkdir -p "$work"
"$tool" synth -o "$work/movie.krm" --kind movie --frames 3 --size 640x512 >/dev/null 2>&1
"$tool" synth -o "$work/fusion.krf" --kind fusion --frames 4 >/dev/null 2>&1
"$tool" synth -o "$work/planted.krm" --kind movie --frames 4 --plant-signature 2 >/dev/null 2>&1
# Damage: the pixel data of the second frame overwritten, the last frame cut
# short in its picture.
cp "$work/fusion.krf" "$work/damaged.krf"
second=$("$native" "$work/fusion.krf" | awk '$1 == "frame" && $2 == "1" { print $4 }')
head -c 300 /dev/zero | tr '\0' '\377' | dd of="$work/damaged.krf" bs=1 seek=$((second + 2000)) conv=notrunc status=none
truncate -s $(($(stat -c %s "$work/damaged.krf") - 5000)) "$work/damaged.krf"

status=0
for f in movie.krm fusion.krf planted.krm damaged.krf --numbers; do
  arg=$work/$f
  [ "$f" = --numbers ] && arg=$f
  "$native" "$arg" >"$work/$f.native" 2>&1 || echo "driver failed on $f" >>"$work/$f.native"
  "$node" "$wasm" "$arg" >"$work/$f.wasm" 2>&1 || echo "driver failed on $f" >>"$work/$f.wasm"
  if cmp -s "$work/$f.native" "$work/$f.wasm"; then
    echo "$f: same ($(wc -l <"$work/$f.native") lines)"
  else
    echo "$f: native and WebAssembly differ:"
    diff "$work/$f.native" "$work/$f.wasm" | head -20
    status=1
  fi
done
exit $status
