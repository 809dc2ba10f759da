#!/usr/bin/env bash
# Prepares run/ with the sample catalogue and starts the viewer there.
set -euo pipefail
build_dir=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$top/run"
cp "$top/examples/StarData.txt" "$top/examples/Stella.txt" "$top/run/"
if [ ! -x "$top/$build_dir/starview3d" ]; then
  echo "The viewer's windows are not built yet; there is nothing to start." >&2
  exit 1
fi
cd "$top/run"
exec "$top/$build_dir/starview3d"
