#!/usr/bin/env bash
# Runs the libFuzzer targets of a fuzz build, one after the other, each for
# a set time, growing a corpus that persists in the build folder.
#
#   scripts/fuzz.sh BUILD_DIR SECONDS_PER_TARGET [TARGET...]
#
# Each target starts from its corpus, the writer's seeds and its kept
# regression inputs. A crash, sanitizer report, leak, timeout or running out
# of memory fails the run; the input that caused it is copied to
# fuzz/regressions/<target>/ (commit it with the fix; the replay tests then
# keep it fixed). Executions, executions per second and CPU seconds of
# every run are appended to BUILD_DIR/fuzz-stats.tsv.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?build folder}" && pwd)"
seconds="${2:?seconds per target}"
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$build"/fuzz/fuzz_*; do
    [ -x "$exe" ] && targets+=("$(basename "$exe" | sed 's/^fuzz_//')")
  done
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets in $build/fuzz" >&2; exit 1; }

# Largest input: a frame, or a recording of a few small frames. Bigger
# inputs mostly add frames that take the same paths; the 1 MiB read-chunk
# boundary is reached by the file-form target's placement of its input.
max_len_of() {
  echo 65536
}

# Seed and scratch folders of this run's own, so that campaigns of different
# targets may run side by side (the same target twice at once would share its
# log). Cleaning up scratch files must never reach another run's.
seeds="$build/fuzz-seeds.$$"
scratch="$build/fuzz-tmp.$$"
rm -rf "$seeds" "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$seeds" "$scratch"' EXIT
"$build/fuzz/zivudurod_fuzz_seeds" "$seeds" || { echo "fuzz: seed generation failed" >&2; exit 1; }

# Every sanitizer report is fatal; leaks are findings too.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:allocator_may_return_null=0:max_malloc_fill_size=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export TMPDIR="$scratch"

stats="$build/fuzz-stats.tsv"
[ -f "$stats" ] || printf 'date\ttarget\tseconds\texecutions\texec_per_s\tcpu_seconds\tresult\n' > "$stats"

failed=()
for t in "${targets[@]}"; do
  exe="$build/fuzz/fuzz_$t"
  [ -x "$exe" ] || { echo "fuzz: missing $exe" >&2; failed+=("$t"); continue; }
  corpus="$build/fuzz-corpus/$t"
  artifacts="$build/fuzz-artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  inputs=("$corpus")
  [ -d "$seeds/$t" ] && inputs+=("$seeds/$t")
  [ -d "$root/fuzz/regressions/$t" ] && inputs+=("$root/fuzz/regressions/$t")
  log="$build/fuzz-$t.log"
  dict="$root/fuzz/$t.dict" # option words for the text target, recording bytes for the rest
  [ -f "$dict" ] || dict="$root/fuzz/zivudurod.dict"
  echo "== fuzz_$t for ${seconds}s"
  # CPU seconds, not wall time, are what a campaign on a busy machine buys.
  TIMEFORMAT='%U %S'
  { time "$exe" -max_len="$(max_len_of "$t")" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=60 \
    -max_total_time="$seconds" -print_final_stats=1 -dict="$dict" \
    -artifact_prefix="$artifacts/" "${inputs[@]}" > "$log" 2>&1; } 2> "$log.time"
  rc=$?
  cpu=$(awk '{ printf "%.0f", $1 + $2 }' "$log.time" 2>/dev/null)
  rm -f "$scratch"/* # a scratch file left by a crash
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  result=ok
  if [ $rc -ne 0 ]; then
    result=finding
    failed+=("$t")
    mkdir -p "$root/fuzz/regressions/$t"
    for a in "$artifacts"/*; do
      [ -f "$a" ] || continue
      cp "$a" "$root/fuzz/regressions/$t/"
      echo "fuzz_$t: kept $(basename "$a") in fuzz/regressions/$t/"
      rm -f "$a"
    done
    grep -E 'ERROR|SUMMARY|invariant broken|runtime error|deadly signal' "$log" | head -20
    echo "fuzz_$t: full log in $log"
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "$t" "$seconds" "${runs:-0}" "${rate:-0}" \
    "${cpu:-0}" "$result" >> "$stats"
  echo "fuzz_$t: ${runs:-0} executions, ${rate:-0}/s, ${cpu:-0} CPU s, $result"
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no findings"
