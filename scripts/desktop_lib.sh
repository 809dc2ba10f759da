# Shell helpers for running the viewer on a virtual X desktop with a real window manager, so it
# is seen as users see it: windows in frames with captions, a pointer and a mouse wheel.
# Sourced by desktop_test.sh, test_install.sh and screenshot.sh; they set up a trap that calls desktop_stop, so the
# X server ends with them whatever way they end (success, failure, Ctrl+C, kill).

desktop_display=""
desktop_xvfb_pid=""
desktop_wm_pid=""

# The checks of a test run, counted for its closing "N passed, N failed" line.
passed=0
failed=0
check() {  # check "what" command...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok     $what"
  else
    failed=$((failed + 1))
    echo "FAILED $what"
  fi
}

# Starts Xvfb on display $1 (":130" or "130"; empty: the first free one from :90) with a screen
# of $2 (default 1600x1000), then openbox on it (with the configuration file $3 when given), and
# waits until the window manager manages windows. A display that is taken is an error when it was
# asked for, and is passed over when the first free one is looked for (also when another run
# takes it at the same moment).
desktop_start() {
  local wanted=${1:-} screen=${2:-1600x1000} config=${3:-} number
  wanted=${wanted#:}
  if [ -n "$wanted" ]; then
    case $wanted in
      *[!0-9]*) echo "Not a display number: \"$1\"" >&2; return 1 ;;
    esac
    number=$wanted
  else
    number=90
  fi
  local _
  for _ in $(seq 50); do
    if [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ]; then
      [ -n "$wanted" ] && { echo "Display :$number is taken" >&2; return 1; }
      number=$((number + 1))
      continue
    fi
    desktop_display=":$number"
    Xvfb "$desktop_display" -screen 0 "${screen}x24" -nolisten tcp >/dev/null 2>&1 &
    desktop_xvfb_pid=$!
    local started=""
    for _ in $(seq 100); do
      kill -0 "$desktop_xvfb_pid" 2>/dev/null || break
      [ -e "/tmp/.X11-unix/X$number" ] && { started=yes; break; }
      sleep 0.1
    done
    # Ours only when our server still runs: another one may have taken the display first.
    if [ -n "$started" ] && kill -0 "$desktop_xvfb_pid" 2>/dev/null; then
      break
    fi
    desktop_stop
    desktop_display=""
    [ -n "$wanted" ] && break
    number=$((number + 1))
  done
  [ -n "$desktop_display" ] || { echo "Xvfb did not start on :$number" >&2; return 1; }
  export DISPLAY="$desktop_display"
  if [ -n "$config" ]; then
    openbox --config-file "$config" >/dev/null 2>&1 &
  else
    openbox >/dev/null 2>&1 &
  fi
  desktop_wm_pid=$!
  for _ in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  echo "openbox did not start on $desktop_display" >&2
  return 1
}

# Stops the window manager and the X server (and waits until they have ended, so the display is
# free again when the caller ends); does nothing when they do not run.
desktop_stop() {
  local pid
  for pid in $desktop_wm_pid $desktop_xvfb_pid; do
    kill "$pid" 2>/dev/null || continue
    local _
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  desktop_wm_pid=""
  desktop_xvfb_pid=""
}

# Waits until the viewer (process $1) shows both windows in their frames; sets display_id and
# control_id to the two client windows. Fails when the viewer ends first or after 10 s.
desktop_wait_for_windows() {
  local _
  display_id=""
  control_id=""
  for _ in $(seq 100); do
    display_id=$(desktop_window "3D Display")
    control_id=$(desktop_window "BtnToMove")
    [ -n "$display_id" ] && [ -n "$control_id" ] &&
      [ -n "$(desktop_frame_extents "$display_id")" ] &&
      [ -n "$(desktop_frame_extents "$control_id")" ] && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The client window whose caption starts with $1 (an X window id), or nothing.
desktop_window() {
  xwininfo -root -tree 2>/dev/null | grep -F "\"$1" | awk '{print $1}' | head -1 || true
}

# "x y width height" of a client window's area on the screen (xwininfo's absolute position is
# right under a reparenting window manager).
desktop_client_geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}'
}

# "left right top bottom" of the frame the window manager put around a client window.
desktop_frame_extents() {
  xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -oE '[0-9]+, [0-9]+, [0-9]+, [0-9]+' | tr -d ',' || true
}

# "x y width height" of the outer frame of a client window: its area plus the frame.
desktop_outer_geometry() {
  local x y w h l r t b
  read -r x y w h <<<"$(desktop_client_geometry "$1")"
  read -r l r t b <<<"$(desktop_frame_extents "$1")"
  echo "$((x - ${l:-0})) $((y - ${t:-0})) $((w + ${l:-0} + ${r:-0})) $((h + ${t:-0} + ${b:-0}))"
}

# Sets the theme $2 in the openbox configuration file $1 (its first <name> is the theme's);
# a running openbox started with that file takes it at once.
desktop_theme() {
  sed -i "0,/<name>[^<]*<\/name>/s//<name>$2<\/name>/" "$1"
  [ -z "$desktop_wm_pid" ] || openbox --reconfigure
}
