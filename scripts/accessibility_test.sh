#!/usr/bin/env bash
# The viewer as a screen reader gets it: run inside a D-Bus session of its own (dbus-run-session)
# on the X display of the caller, with the accessibility bus started first, the viewer on the
# sample catalogue with the toolkit's AT-SPI bridge always on, and scripts/accessibility_check.py
# (Debian's python3 with python3-pyatspi) reading the tree and pressing the controls. The last
# press is "Exit", which must end the program with status 0.
# Usage: dbus-run-session -- scripts/accessibility_test.sh BUILD-DIR KEEP-DIR
set -uo pipefail
build_dir=$1
keep=$2
top=$(cd "$(dirname "$0")/.." && pwd)
viewer="$top/$build_dir/starview3d"
[ -n "${DISPLAY:-}" ] || { echo "No X display" >&2; exit 1; }
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "No D-Bus session: run under dbus-run-session" >&2; exit 1; }

work=$(mktemp -d)
bus_pid=""
viewer_pid=""
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The accessibility bus first, so that the viewer finds it when it starts.
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/bus.log" 2>&1 &
bus_pid=$!
for _ in $(seq 50); do
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null 2>&1 && break
  sleep 0.1
done

mkdir "$work/run"
cp "$top/examples/StarData.txt" "$top/examples/Stella.txt" "$work/run/"
(cd "$work/run" && QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb exec "$viewer") \
  >"$work/viewer.log" 2>&1 &
viewer_pid=$!

/usr/bin/python3 "$top/scripts/accessibility_check.py" "$viewer_pid" "$keep/accessible-tree.txt"
status=$?

# "Exit" pressed through AT-SPI ends the program as its click does.
exit_status=""
for _ in $(seq 50); do
  if ! kill -0 "$viewer_pid" 2>/dev/null; then
    wait "$viewer_pid"
    exit_status=$?
    viewer_pid=""
    break
  fi
  sleep 0.1
done
if [ "$exit_status" = 0 ]; then
  echo "ok     the press action of \"Exit\" ends the program with status 0"
else
  echo "FAILED the press action of \"Exit\" ends the program with status 0 (got ${exit_status:-still running})"
  cp "$work/viewer.log" "$keep/accessibility-viewer.log" 2>/dev/null
  status=1
fi
exit "$status"
