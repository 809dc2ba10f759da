#!/usr/bin/env bash
# Runs every benchmark program, keeps the JSON results in <build>/bench-results/ and ends with
# the one-line summaries that the programs print.
set -euo pipefail
build_dir=${1:-build}
results="$build_dir/bench-results"
mkdir -p "$results"
results=$(cd "$results" && pwd)  # absolute: a benchmark may change its current folder
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
for program in "$build_dir"/bench/bench_*; do
  [ -f "$program" ] && [ -x "$program" ] || continue  # skips the automoc folders
  name=$(basename "$program")
  echo "== $name"
  "$program" --benchmark_out="$results/$name.json" --benchmark_out_format=json \
    | tee "$results/$name.txt"
  # Summary lines read "<pass>: <figure> ms median, ..."; the 2M scene adds its checksum lines.
  grep -E ' median([ ,;]|$)|^2M (tour )?checksum' "$results/$name.txt" | grep -v '_median' >>"$summary" || true
done
echo
echo "== Summary"
cat "$summary"
