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

# Geometry WxH+X+Y of the top-level window whose caption starts with $1.
window_geometry() {
  DISPLAY=":$display_number" xwininfo -root -children 2>/dev/null |
    grep -F "\"$1" | grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' | head -1 || true
}
display_geometry=""
control_geometry=""
for _ in $(seq 100); do
  display_geometry=$(window_geometry "3D Display")
  control_geometry=$(window_geometry "BtnToMove")
  [ -n "$display_geometry" ] && [ -n "$control_geometry" ] && break
  if ! kill -0 "$viewer_pid" 2>/dev/null; then
    echo "The viewer ended before its windows were shown." >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$display_geometry" ] || [ -z "$control_geometry" ]; then
  echo "The viewer's windows did not appear." >&2
  exit 1
fi
# The load of the sample catalogue takes well under a second; give the drawing time to show.
sleep "${SCREENSHOT_WAIT:-2}"

DISPLAY=":$display_number" import -window root "$run_dir/root.png"

# Both windows on a grey background (Xvfb's screen is black, like the drawing), cropped to
# the pair with a margin. Without a window manager the windows have no frames.
read -r dw dh dx dy <<<"$(echo "$display_geometry" | tr 'x+' '  ')"
read -r cw ch cx cy <<<"$(echo "$control_geometry" | tr 'x+' '  ')"
margin=16
box_left=$(( (dx < cx ? dx : cx) - margin ))
box_top=$(( (dy < cy ? dy : cy) - margin ))
box_right=$(( (dx + dw > cx + cw ? dx + dw : cx + cw) + margin ))
box_bottom=$(( (dy + dh > cy + ch ? dy + dh : cy + ch) + margin ))
convert "$run_dir/root.png" -crop "${dw}x${dh}+${dx}+${dy}" +repage "$run_dir/display.png"
convert "$run_dir/root.png" -crop "${cw}x${ch}+${cx}+${cy}" +repage "$run_dir/control.png"
mkdir -p "$top/docs"
convert -size "$((box_right - box_left))x$((box_bottom - box_top))" xc:'#5a6470' \
  "$run_dir/display.png" -geometry "+$((dx - box_left))+$((dy - box_top))" -composite \
  "$run_dir/control.png" -geometry "+$((cx - box_left))+$((cy - box_top))" -composite \
  -strip "$top/docs/screenshot.png"
echo "Wrote $top/docs/screenshot.png"
