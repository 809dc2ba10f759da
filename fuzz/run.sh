#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build folder and runs each of them for a
# while, all at the same time; prints the executions per target and fails on any finding.
# Usage: fuzz/run.sh BUILD_DIR SECONDS [WORKERS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-fuzz}"
seconds="${2:-60}"
workers="${3:-1}"
targets=(number_text catalogue_line work_file raster_surface convert votable fits ecsv star_names)

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

# The corpora grow in the build folder; the checked-in seeds under fuzz/corpus are only read.
pids=()
for t in "${targets[@]}"; do
  run="$build/run-$t"
  mkdir -p "$run/corpus"
  rm -f "$run"/fuzz-*.log "$run"/crash-* "$run"/leak-* "$run"/timeout-* "$run"/oom-*
  (
    cd "$run"
    if [ "$workers" -gt 1 ]; then
      ../fuzz_"$t" -jobs="$workers" -workers="$workers" -max_total_time="$seconds" \
        -print_final_stats=1 -timeout=20 corpus ../../fuzz/corpus/"$t" >main.log 2>&1
    else
      ../fuzz_"$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 \
        corpus ../../fuzz/corpus/"$t" >fuzz-0.log 2>&1
    fi
  ) &
  pids+=($!)
done

status=0
for k in "${!targets[@]}"; do
  t="${targets[$k]}"
  run="$build/run-$t"
  if ! wait "${pids[$k]}"; then status=1; fi
  executions=$(grep -h '^stat::number_of_executed_units' "$run"/fuzz-*.log 2>/dev/null |
               awk '{s += $2} END {print s + 0}')
  findings=$(find "$run" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
             -o -name 'oom-*' \) | wc -l)
  if [ "$findings" -gt 0 ]; then
    status=1
    echo "fuzz_$t: $executions executions in ${seconds} s x $workers, FINDINGS:"
    find "$run" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
      -o -name 'oom-*' \) -print
    grep -h -A12 -m1 'ERROR\|check failed' "$run"/fuzz-*.log || true
  else
    echo "fuzz_$t: $executions executions in ${seconds} s x $workers, no finding"
  fi
  tail -n 1 "$run"/fuzz-0.log | grep '^fuzz_' || true
done
exit $status
