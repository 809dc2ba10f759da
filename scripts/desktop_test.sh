#!/usr/bin/env bash
# The desktop test: runs the built viewer on a virtual X desktop with a real window manager
# (openbox) in a temporary folder holding the sample catalogue, and checks from outside the
# program, as a user would see it: the outer sizes of both windows, their frames side by side,
# no layout change on the first click, the first hover and the click that brings the panel back,
# a wheel notch over the file list that loads nothing, the windows' icon and class, a second start
# in the same folder bringing the first one's windows back, "Exit X" ending with status 0, and
# then the program as a screen reader gets it through AT-SPI (scripts/accessibility_test.sh).
# Usage: scripts/desktop_test.sh [build-dir]
set -uo pipefail
build_dir=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
viewer="$top/$build_dir/starview3d"
[ -x "$viewer" ] || { echo "The viewer is not built in $build_dir." >&2; exit 1; }
# shellcheck source=desktop_lib.sh
. "$top/scripts/desktop_lib.sh"

work=$(mktemp -d)
viewer_pid=""
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null || true
  desktop_stop
  rm -rf "$work"
}
trap cleanup EXIT

near() { local d=$(($1 - $2)); [ "${d#-}" -le "${3:-1}" ]; }  # near a b [tolerance]

# openbox with a configuration of its own, so the test can switch its theme.
cp /etc/xdg/openbox/rc.xml "$work/rc.xml"
desktop_theme "$work/rc.xml" Clearlooks
desktop_start "${DESKTOP_DISPLAY:-}" 1600x1000 "$work/rc.xml" || exit 1
echo "desktop on display $desktop_display"
screen_w=1600
screen_h=1000

mkdir "$work/run"
cp "$top/examples/StarData.txt" "$top/examples/Stella.txt" "$work/run/"
# Another catalogue beside it, first in the file list: a wheel notch must not load it.
cp "$top/tests/data/ui_other.txt" "$work/run/Aaa.txt"
(cd "$work/run" && QT_QPA_PLATFORM=xcb exec "$viewer") >"$work/viewer.log" 2>&1 &
viewer_pid=$!

if ! desktop_wait_for_windows "$viewer_pid"; then
  echo "FAILED the viewer's windows did not appear"; cat "$work/viewer.log"
  echo "desktop: $passed passed, $((failed + 1)) failed"
  exit 1
fi
# Let the window manager's frame and the windows' answer to it settle.
sleep "${DESKTOP_SETTLE:-1.5}"

read -r dx dy dw dh <<<"$(desktop_outer_geometry "$display_id")"
read -r cx cy cw ch <<<"$(desktop_outer_geometry "$control_id")"
echo "display window: outer ${dw}x${dh} at $dx,$dy, frame $(desktop_frame_extents "$display_id")"
echo "control window: outer ${cw}x${ch} at $cx,$cy, frame $(desktop_frame_extents "$control_id")"
check "display window outer size 667 x 533 (got ${dw}x${dh})" eval 'near "$dw" 667 && near "$dh" 533'
check "control window outer size 267 x 400 (got ${cw}x${ch})" eval 'near "$cw" 267 && near "$ch" 400'
check "control window's frame right next to the display window's (no overlap, no gap)" \
  eval '[ "$cx" -eq "$((dx + dw))" ] && [ "$cy" -eq "$dy" ]'
check "both frames inside the screen" eval '[ "$dx" -ge 0 ] && [ "$dy" -ge 0 ] &&
  [ "$((cx + cw))" -le "$screen_w" ] && [ "$((dy + dh))" -le "$screen_h" ] && [ "$((cy + ch))" -le "$screen_h" ]'

read -r dcx dcy dcw dch <<<"$(desktop_client_geometry "$display_id")"
read -r ccx ccy ccw cch <<<"$(desktop_client_geometry "$control_id")"
side=$(( dw < dh ? dw : dh ))  # the drawing: a square as large as the smaller outer side

# Moves the pointer to x y, lets the program answer, then clicks there.
click_at() {
  xdotool mousemove --sync "$1" "$2"
  sleep 0.3
  xdotool click 1
  sleep 0.5
}

# Screenshot pieces: the display window right of the drawing (zoom bar and buttons), the whole
# control window, and the control window's "Exit X" (which both of its views show alike).
shoot() {  # shoot NAME
  xdotool mousemove --sync 5 $((screen_h - 5))  # the pointer off both windows
  sleep 0.5
  import -window root "$work/$1.png"
  convert "$work/$1.png" -crop "$((dcw - side))x${dch}+$((dcx + side))+$dcy" +repage "$work/$1-buttons.png"
  convert "$work/$1.png" -crop "${ccw}x${cch}+${ccx}+${ccy}" +repage "$work/$1-control.png"
  convert "$work/$1.png" -crop "${side}x${side}+${dcx}+${dcy}" +repage "$work/$1-drawing.png"
  convert "$work/$1.png" -crop "$((cw / 2 - 2))x$((ch * 2 / 26 - 2))+$((ccx + 1))+$((ccy + ch * 19 / 26 + 1))" \
    +repage "$work/$1-exit.png"
}
same() {  # same A B: the two pictures have identical pixels
  local diff
  diff=$(compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1) || true
  [ "$diff" = "0" ] || { echo "       $1 and $2 differ in $diff pixels"; return 1; }
}

shoot start
# First hover, then the first click, on the drawing.
px=$((dcx + side / 3))
py=$((dcy + side / 3))
xdotool mousemove --sync "$px" "$py"
sleep 0.3
click_at $((px + 3)) $((py + 2))
shoot clicked
check "display window unchanged outside the drawing after the first hover and click" same start-buttons clicked-buttons
check "control window's \"Exit X\" unchanged in the detail view" same start-exit clicked-exit
check "the detail view shows (the control window changed)" eval '! same start-control clicked-control >/dev/null'

# A click on the detail text brings the panel back, laid out as at the start.
click_at $((ccx + ccw / 2)) $((ccy + cch / 4))
shoot panel
check "control window's panel after the click on the detail text as at the start" same start-control panel-control
check "display window still unchanged outside the drawing" same start-buttons panel-buttons

# One wheel notch each way over the closed file list loads nothing.
work_file="$work/run/tmpData.tmp"
before=$(md5sum <"$work_file")
before_time=$(stat -c %Y.%y "$work_file")
list_x=$((ccx + cw / 4))
list_y=$((ccy + ch * 21 / 26 + 8))
xdotool mousemove --sync "$list_x" "$list_y"
sleep 0.3
xdotool click 5
sleep 0.5
xdotool click 4
sleep 0.5
shoot wheeled
check "a wheel notch over the file list rewrites no file" \
  eval '[ "$(md5sum <"$work_file")" = "$before" ] && [ "$(stat -c %Y.%y "$work_file")" = "$before_time" ]'
check "a wheel notch over the file list leaves the screen as it was" same panel wheeled

# Ctrl+F: the find box; Escape closes it and changes nothing; a name typed and Return turn the
# scene to the star and show its details.
find_box() { xdotool search --name '^Find a star$' 2>/dev/null | head -1; }
xdotool windowactivate --sync "$display_id" 2>/dev/null || true
sleep 0.3
shoot before-find
xdotool key ctrl+f
sleep 0.8
check "Ctrl+F in the display window opens the find box" eval '[ -n "$(find_box)" ]'
xdotool type --delay 30 "Sirius"
sleep 0.3
xdotool key Escape
sleep 0.5
shoot escaped
check "Escape closes the find box" eval '[ -z "$(find_box)" ]'
check "Escape changes nothing in either window" eval 'same before-find-drawing escaped-drawing &&
  same before-find-control escaped-control && same before-find-buttons escaped-buttons'
xdotool windowactivate --sync "$control_id" 2>/dev/null || true
sleep 0.3
xdotool key ctrl+f
sleep 0.8
check "Ctrl+F in the control window opens the find box" eval '[ -n "$(find_box)" ]'
xdotool type --delay 30 "Betelgeuse"
sleep 0.3
xdotool key Return
sleep 0.8
shoot found
check "Return closes the find box" eval '[ -z "$(find_box)" ]'
check "the scene was turned to the star (the drawing changed)" \
  eval '! same before-find-drawing found-drawing >/dev/null'
check "its details show (the control window changed)" eval '! same before-find-control found-control >/dev/null'
check "the display window's buttons are as they were" same before-find-buttons found-buttons
[ -n "${DESKTOP_SHOTS:-}" ] && cp "$work/before-find.png" "$work/found.png" "$DESKTOP_SHOTS/"

# Another theme with another frame: both windows keep their outer sizes and stay side by side.
desktop_theme "$work/rc.xml" Artwiz-boxed
sleep 1.5
read -r dx dy dw dh <<<"$(desktop_outer_geometry "$display_id")"
read -r cx cy cw ch <<<"$(desktop_outer_geometry "$control_id")"
frame=$(desktop_frame_extents "$display_id")
echo "after the theme change: frame $frame, outer ${dw}x${dh} and ${cw}x${ch}"
check "the theme changed the frame (got $frame)" eval '[ "$frame" != "1 1 20 5" ]'
check "after the theme change the outer sizes are 667 x 533 and 267 x 400 (got ${dw}x${dh}, ${cw}x${ch})" \
  eval 'near "$dw" 667 && near "$dh" 533 && near "$cw" 267 && near "$ch" 400'
check "after the theme change the frames stand side by side" eval '[ "$cx" -eq "$((dx + dw))" ]'
read -r ccx ccy ccw cch <<<"$(desktop_client_geometry "$control_id")"

# The desktop knows the program: both windows carry its icon and the class that the desktop
# entry names.
entry_class=$(sed -n 's/^StartupWMClass=//p' "$top/packaging/org.starview3d.starview3d.desktop")
for id in "$display_id" "$control_id"; do
  class=$(xprop -id "$id" WM_CLASS | sed 's/.*", "\(.*\)"$/\1/')
  check "window $id has the desktop entry's class \"$entry_class\" (got \"$class\")" \
    eval '[ -n "$entry_class" ] && [ "$class" = "$entry_class" ]'
  # grep -c reads all of xprop's long output: grep -q would end it early, and pipefail fail it.
  check "window $id carries the program's icon" \
    eval '[ "$(xprop -id "$id" _NET_WM_ICON | grep -c "Icon (64 x 64)")" -ge 1 ]'
done
import -window root "$work/framed.png"

# A second start in the same folder brings the first one's windows back (here from minimised)
# and ends with status 0; the first program runs on with its pid.
xdotool windowminimize --sync "$display_id"
xdotool windowminimize --sync "$control_id"
iconic() { [ "$(xprop -id "$1" WM_STATE | grep -c 'window state: Iconic')" -ge 1 ]; }
check "both windows minimised before the second start" eval 'iconic "$display_id" && iconic "$control_id"'
(cd "$work/run" && QT_QPA_PLATFORM=xcb timeout 20 "$viewer") >"$work/second.log" 2>&1
second_status=$?
check "a second start in the same folder ends with status 0 (got $second_status)" eval '[ "$second_status" = 0 ]'
sleep 1
check "the second start brought both windows back" eval '! iconic "$display_id" && ! iconic "$control_id"'
check "the first program runs on with the same pid" kill -0 "$viewer_pid"
here=()
for pid in $(pgrep -x starview3d); do
  [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$work/run" ] && here+=("$pid")
done
check "one program in the folder (pids: ${here[*]:-none}, the first: $viewer_pid)" \
  eval '[ "${#here[@]}" -eq 1 ] && [ "${here[0]}" = "$viewer_pid" ]'
check "the windows are the first program's" eval '[ "$(desktop_window "3D Display")" = "$display_id" ]'
# In another folder a second program runs beside it.
mkdir "$work/other"
cp "$top/examples/StarData.txt" "$work/other/"
(cd "$work/other" && QT_QPA_PLATFORM=xcb exec "$viewer") >"$work/other.log" 2>&1 &
other_pid=$!
sleep 2
check "a start in another folder runs a program of its own" kill -0 "$other_pid"
kill "$other_pid" 2>/dev/null
wait "$other_pid" 2>/dev/null
# A killed program leaves its socket behind (a later start would take it over): remove it.
socket_dir=${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}
rm -f "$socket_dir/starview3d-$(id -u)-$(printf '%s' "$(cd "$work/other" && pwd -P)" | sha256sum | cut -c1-24)"
sleep 0.5
read -r ccx ccy ccw cch <<<"$(desktop_client_geometry "$control_id")"

# "Exit X" of the control window ends the program with status 0.
xdotool mousemove --sync $((ccx + cw / 4)) $((ccy + ch * 20 / 26))
sleep 0.2
xdotool click 1
status=""
for _ in $(seq 50); do
  if ! kill -0 "$viewer_pid" 2>/dev/null; then
    wait "$viewer_pid"
    status=$?
    break
  fi
  sleep 0.1
done
viewer_pid_left=$viewer_pid
[ -n "$status" ] && viewer_pid=""
check "\"Exit X\" ends the program with status 0 (got ${status:-still running})" eval '[ "$status" = 0 ]'
[ -n "$viewer_pid" ] && kill "$viewer_pid_left" 2>/dev/null

# The program as a screen reader gets it, through AT-SPI in a D-Bus session of its own.
echo "== accessibility (AT-SPI)"
mkdir -p "$top/$build_dir/desktop-test"
dbus-run-session -- "$top/scripts/accessibility_test.sh" "$build_dir" "$top/$build_dir/desktop-test" \
  2> >(grep -v -e 'dbus-daemon' -e 'SpiRegistry' >&2) | tee "$work/accessibility.txt"
while read -r word _; do
  case $word in
    ok) passed=$((passed + 1)) ;;
    FAILED) failed=$((failed + 1)) ;;
  esac
done <"$work/accessibility.txt"
echo "accessible tree in $build_dir/desktop-test/accessible-tree.txt"
cp "$work/framed.png" "$top/$build_dir/desktop-test/framed-windows.png" 2>/dev/null

if [ "$failed" -gt 0 ]; then
  mkdir -p "$top/$build_dir/desktop-test"
  cp "$work"/*.png "$work/viewer.log" "$top/$build_dir/desktop-test/" 2>/dev/null || true
  echo "Screenshots kept in $build_dir/desktop-test/"
fi
echo "desktop: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
