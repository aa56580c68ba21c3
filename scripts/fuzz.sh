#!/usr/bin/env bash
# Fuzzes every reader of outside input with libFuzzer (clang, ASan, UBSan): the file list, its
# signature, the chunk store's index, the decoding sink (single GET and download.php batch replies), the settings record,
# the image pack, the PNG reader and the drawing of both skinned controls.
#
#   scripts/fuzz.sh [SECONDS]   build, replay, then fuzz each target SECONDS (default 60)
#   scripts/fuzz.sh --ci        build, replay, then fuzz each target 15 s (the test command's stage)
#   scripts/fuzz.sh --replay    build and replay only
#   ORV_FUZZ_TARGETS="png_image image_pack" scripts/fuzz.sh 300   only those targets
#
# Replay runs every input of fuzz/corpus/<target>/ (seeds) and fuzz/regressions/<target>/ (inputs
# of past crashes, kept so they stay fixed) once. New coverage found while fuzzing goes to
# build/fuzz/work/<target>/, never into the source tree; a crash leaves its input in
# build/fuzz/artifacts/<target>/ and makes the script fail once every target has run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
replayOnly=0
fresh=0
# Per-input time limit, and libFuzzer's random seed (0: a new one each run).
timeout=20
seed=0
case "${1:-}" in
  # The test command's run: the same mutations every time (a fixed seed), so a pass here is a
  # pass there, and room for a slow input on a loaded machine.
  --ci) seconds=15 fresh=1 timeout=60 seed=1 ;;
  --replay) replayOnly=1 ;;
  "") ;;
  *[!0-9]* | 0)
    echo "usage: scripts/fuzz.sh [SECONDS | --ci | --replay]" >&2
    exit 2
    ;;
  *) seconds=$1 ;;
esac

all=(list_reader list_signature chunk_index chunk_sink sink_get sink_batch settings_record image_pack png_image
  progress_bar image_button)
read -r -a targets <<<"${ORV_FUZZ_TARGETS:-${all[*]}}"
jobs=${ORV_FUZZ_JOBS:-2}

t0=$SECONDS
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
echo "-- fuzz build: $((SECONDS - t0)) s"

# Absolute paths: the sink targets work in a game folder of their own (the current folder).
out=$PWD/build/fuzz
bin=$out/fuzzers
failed=()
summary=()
# One finding must not hide the others; ASan's leak check stays on (libFuzzer reports leaks).
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in "${targets[@]}"; do
  exe=$bin/fuzz_$t
  seeds=$PWD/fuzz/corpus/$t
  regressions=$PWD/fuzz/regressions/$t
  # The test command starts from the seeds alone, so its time does not grow with earlier runs.
  [ "$fresh" = 1 ] && rm -rf "$out/work/$t"
  mkdir -p "$regressions" "$out/artifacts/$t" "$out/work/$t"
  log=$out/artifacts/$t/last.log
  if ! "$exe" -runs=0 "$seeds" "$regressions" >"$log" 2>&1; then
    echo "!! $t: an input of $seeds or $regressions fails (log: $log)"
    tail -n 40 "$log"
    failed+=("$t (replay)")
    continue
  fi
  if [ "$replayOnly" = 1 ]; then
    summary+=("$t: replayed $(find "$seeds" "$regressions" -type f | wc -l) inputs")
    continue
  fi
  if ! "$exe" -max_total_time="$seconds" -timeout="$timeout" -seed="$seed" -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$t/" "$out/work/$t" "$seeds" "$regressions" \
    >"$log" 2>&1; then
    echo "!! $t: crash or leak (input and log in build/fuzz/artifacts/$t/)"
    grep -m1 -A30 -E '^==[0-9]+==ERROR|runtime error|deadly signal|Timeout|out-of-memory' "$log" || tail -n 40 "$log"
    failed+=("$t")
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  summary+=("$t: ${runs:-?} executions in ${seconds} s")
done

printf '%s\n' "${summary[@]}"
echo "-- fuzz stage: $((SECONDS - t0)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
