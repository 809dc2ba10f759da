#!/usr/bin/env bash
# Prepares run/ and starts the viewer there: on the sample catalogue, or on a star list
# (Hipparcos-derived, HYG CSV or Gaia CSV, recognised by the converter) converted into
# run/StarData.txt, with the converter options given after it.
# Usage: scripts/run.sh [build-dir] [star-list [converter-option ...]]
set -euo pipefail
build_dir=${1:-build}
list=${2:-}
shift $(( $# < 2 ? $# : 2 ))
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "$list" ] && [ ! -f "$list" ]; then
  echo "No star list at $list." >&2
  exit 1
fi
mkdir -p "$top/run"
if [ -n "$list" ]; then
  "$top/$build_dir/starview_convert" "$@" -o "$top/run/StarData.txt" "$list"
else
  cp "$top/examples/StarData.txt" "$top/run/"
fi
cp "$top/examples/Stella.txt" "$top/run/"
if [ ! -x "$top/$build_dir/starview3d" ]; then
  echo "The viewer's windows are not built yet; there is nothing to start." >&2
  exit 1
fi
cd "$top/run"
exec "$top/$build_dir/starview3d"
