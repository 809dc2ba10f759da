#!/usr/bin/env bash
# Starts the viewer under a virtual X server on the sample catalogue and writes
# docs/screenshot.png showing both windows.
# Usage: scripts/screenshot.sh [build-dir]
set -euo pipefail
build_dir=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
viewer="$top/$build_dir/starview3d"
if [ ! -x "$viewer" ]; then
  echo "The viewer is not built in $build_dir; run make build first." >&2
  exit 1
fi

run_dir=$(mktemp -d)
display_number=${SCREENSHOT_DISPLAY:-99}
xvfb_pid=""
viewer_pid=""
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$run_dir"
}
trap cleanup EXIT

cp "$top/examples/StarData.txt" "$top/examples/Stella.txt" "$run_dir/"

Xvfb ":$display_number" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$display_number" ] && break
  sleep 0.1
done

(cd "$run_dir" && DISPLAY=":$display_number" QT_QPA_PLATFORM=xcb exec "$viewer") &
viewer_pid=$!

# The load of the sample catalogue takes well under a second; give the windows time to map.
sleep "${SCREENSHOT_WAIT:-3}"
if ! kill -0 "$viewer_pid" 2>/dev/null; then
  echo "The viewer ended before the screenshot was taken." >&2
  exit 1
fi

mkdir -p "$top/docs"
DISPLAY=":$display_number" import -window root "$top/docs/screenshot.png"
echo "Wrote $top/docs/screenshot.png"
