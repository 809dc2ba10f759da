#!/usr/bin/env bash
# Starts the viewer on a virtual X desktop with a window manager (openbox) on the sample
# catalogue and writes docs/screenshot.png showing both windows as users see them, frames and
# captions included.
# Usage: scripts/screenshot.sh [build-dir]
set -euo pipefail
build_dir=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
viewer="$top/$build_dir/starview3d"
if [ ! -x "$viewer" ]; then
  echo "The viewer is not built in $build_dir; run make build first." >&2
  exit 1
fi
# shellcheck source=desktop_lib.sh
. "$top/scripts/desktop_lib.sh"

run_dir=$(mktemp -d)
viewer_pid=""
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null || true
  desktop_stop
  rm -rf "$run_dir"
}
trap cleanup EXIT

cp "$top/examples/StarData.txt" "$top/examples/Stella.txt" "$run_dir/"
desktop_start "${SCREENSHOT_DISPLAY:-${DESKTOP_DISPLAY:-}}" 1600x1000

(cd "$run_dir" && QT_QPA_PLATFORM=xcb exec "$viewer") &
viewer_pid=$!

if ! desktop_wait_for_windows "$viewer_pid"; then
  echo "The viewer's windows did not appear." >&2
  exit 1
fi
# The load of the sample catalogue takes well under a second; give the drawing time to show.
xdotool mousemove 5 995
sleep "${SCREENSHOT_WAIT:-2}"

import -window root "$run_dir/root.png"

# Both framed windows on a grey background (Xvfb's screen is black, like the drawing), cropped
# to the pair with a margin.
read -r dx dy dw dh <<<"$(desktop_outer_geometry "$display_id")"
read -r cx cy cw ch <<<"$(desktop_outer_geometry "$control_id")"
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
