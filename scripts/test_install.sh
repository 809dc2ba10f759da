#!/usr/bin/env bash
# The install test: the Debian package as a user gets it. Runs lintian on it, installs it with
# apt-get into a fresh minimal Debian 12 (a debootstrap base kept between runs and copied for
# each), validates the installed desktop entry and metainfo, runs --help and --version of both
# programs without a display, renders both manual pages, starts the command of the installed
# desktop entry from / with a fresh HOME under Xvfb and openbox, and removes the package again.
# Usage: scripts/test_install.sh [build-dir] [base-folder]   (as root: it uses chroot and mount)
set -uo pipefail
build_dir=${1:-build}
base_folder=${2:-/var/cache/starview3d-test-install}
top=$(cd "$(dirname "$0")/.." && pwd)
app_id=org.starview3d.starview3d
arch=$(dpkg --print-architecture)
# shellcheck source=desktop_lib.sh
. "$top/scripts/desktop_lib.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "The install test needs root (debootstrap, chroot, mount); run it with sudo." >&2
  exit 1
fi
deb=$(ls -t "$top/$build_dir"/starview3d_*_"$arch".deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "No package in $build_dir; run make package first." >&2; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
keep="$top/$build_dir/test-install"  # what is kept for looking at: screenshots, logs
rm -rf "$keep"
mkdir -p "$keep"

finish() {
  echo "install: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

# ---- lintian -------------------------------------------------------------------------------
echo "== lintian $(basename "$deb")"
lintian --fail-on error "$deb" 2>&1 | grep -v "running with root privileges" | tee "$keep/lintian.txt"
status=${PIPESTATUS[0]}
check "lintian reports no error" eval '[ "$status" -eq 0 ]'

# ---- the fresh system ----------------------------------------------------------------------
base="$base_folder/base"
if [ ! -d "$base" ]; then
  echo "== making the minimal Debian 12 base in $base (once)"
  mkdir -p "$base_folder"
  rm -rf "$base.partial"
  if ! debootstrap --variant=minbase bookworm "$base.partial" http://deb.debian.org/debian \
    >"$keep/debootstrap.log" 2>&1; then
    echo "FAILED debootstrap (see $keep/debootstrap.log)"
    failed=$((failed + 1))
    finish
  fi
  mv "$base.partial" "$base"
fi

work=$(mktemp -d "$base_folder/run.XXXXXX")
root="$work/root"
mounted=()
viewer_pid=""
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null && wait "$viewer_pid" 2>/dev/null
  desktop_stop
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null
  done
  # Never remove the copy while anything of the host is still mounted in it.
  if grep -qF " $work/" /proc/self/mountinfo; then
    echo "Something is still mounted under $work; it is left in place." >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

bind() {  # bind SOURCE TARGET [mount options]: a bind mount that cleanup undoes
  local source=$1 target=$2
  shift 2
  mount --bind "$@" "$source" "$target" && mounted+=("$target")
}

echo "== copying the base into $root"
cp -a "$base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
bind /dev "$root/dev"
bind /dev/pts "$root/dev/pts"
bind /sys "$root/sys"

desktop_start "${DESKTOP_DISPLAY:-}" 1600x1000 || { failed=$((failed + 1)); finish; }
socket="/tmp/.X11-unix/X${desktop_display#:}"
mkdir -p "$root/tmp/.X11-unix"
chmod 1777 "$root/tmp/.X11-unix"
touch "$root$socket"
bind "$socket" "$root$socket"

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
# as_user USER command...: as that user with its own HOME, from /, without a display.
as_user() {
  local user=$1
  shift
  chroot --userspec="$user:$user" "$root" env -i PATH=/usr/local/bin:/usr/bin:/bin \
    HOME="/home/$user" LANG=C.UTF-8 sh -c 'cd / && exec "$@"' sh "$@"
}

echo "== installing the package with apt-get"
cp "$deb" "$root/tmp/"
in_root apt-get update -q >"$keep/apt.log" 2>&1
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "/tmp/$(basename "$deb")" >>"$keep/apt.log" 2>&1
status=$?
check "apt-get installs the package and what it depends on" eval '[ "$status" -eq 0 ]'
if ! in_root dpkg-query -W starview3d >/dev/null 2>&1; then
  tail -20 "$keep/apt.log"
  finish
fi
in_root dpkg -L starview3d | sort >"$keep/files.txt"

# ---- the installed files -------------------------------------------------------------------
desktop="$root/usr/share/applications/$app_id.desktop"
metainfo="$root/usr/share/metainfo/$app_id.metainfo.xml"
dfv_output=$(desktop-file-validate "$desktop" 2>&1)
status=$?
check "desktop-file-validate accepts the desktop entry without a hint (${dfv_output:-silent})" \
  eval '[ "$status" -eq 0 ] && [ -z "$dfv_output" ]'
check "the desktop entry names the windows' class" grep -qx 'StartupWMClass=starview3d' "$desktop"
check "the user guide is installed" test -s "$root/usr/share/doc/starview3d/user-guide.md"
check "the metainfo names no address (no http)" eval '! grep -q "http" "$metainfo"'
check "appstreamcli validate --no-net accepts the metainfo" \
  appstreamcli validate --no-net "$metainfo"
check "metainfo names the version $version" grep -q "<release version=\"$version\"" "$metainfo"
icons_ok() {
  local size
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" ] || return 1
  for size in 16 22 24 32 48 64 128 256; do
    identify -format '%wx%h' "$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png" |
      grep -qx "${size}x${size}" || return 1
  done
  grep -qx "Icon=$app_id" "$desktop"
}
check "icons: the SVG and PNGs of 16 to 256 px, named as the entry's Icon" icons_ok
check "sample files installed in /usr/share/starview3d" eval \
  'cmp -s "$root/usr/share/starview3d/StarData.txt" "$top/examples/StarData.txt" &&
   cmp -s "$root/usr/share/starview3d/Stella.txt" "$top/examples/Stella.txt"'

# ---- without a display ---------------------------------------------------------------------
in_root useradd -m -s /bin/sh starview
in_root useradd -m -s /bin/sh astronomer
as_user starview starview3d --help >"$keep/starview3d-help.txt" 2>&1
status=$?
check "starview3d --help without a display: exit 0 and every option" eval '[ "$status" -eq 0 ] &&
  grep -q -- --user-folder "$keep/starview3d-help.txt" && grep -q -- --version "$keep/starview3d-help.txt"'
output=$(as_user starview starview3d --version 2>&1)
status=$?
check "starview3d --version prints \"starview3d $version\" (got \"$output\")" \
  eval '[ "$status" -eq 0 ] && [ "$output" = "starview3d $version" ]'
as_user starview starview_convert --help >"$keep/starview_convert-help.txt" 2>&1
status=$?
check "starview_convert --help without a display: exit 0 and its options" eval '[ "$status" -eq 0 ] &&
  grep -q -- --brightest "$keep/starview_convert-help.txt" && grep -q -- --version "$keep/starview_convert-help.txt"'
output=$(as_user starview starview_convert --version 2>&1)
status=$?
check "starview_convert --version names $version (got \"$output\")" \
  eval '[ "$status" -eq 0 ] && [[ "$output" == *"$version"* ]]'
output=$(as_user starview starview3d /no/such/folder 2>&1)
status=$?
check "starview3d with a missing folder: exit 2, a message, nothing written (got $status: $output)" \
  eval '[ "$status" -eq 2 ] && [[ "$output" == *"/no/such/folder"* ]] &&
  [ ! -e "$root/tmpData.tmp" ] && [ ! -e "$root/home/starview/.local/share/starview3d" ]'
for page in starview3d starview_convert; do
  man --warnings -E UTF-8 -l "$root/usr/share/man/man1/$page.1.gz" \
    >"$keep/$page.1.txt" 2>"$keep/$page.1.warnings"
  status=$?
  check "man --warnings renders $page.1 without a warning" \
    eval '[ "$status" -eq 0 ] && [ ! -s "$keep/$page.1.warnings" ] && [ -s "$keep/$page.1.txt" ]'
done

# ---- from the desktop entry, on a desktop --------------------------------------------------
read -r -a entry_command <<<"$(sed -n 's/^Exec=//p' "$desktop" | sed 's/ %[a-zA-Z]//g')"
echo "== the desktop entry runs: ${entry_command[*]}"

# start USER command...: starts it as USER from / on the desktop; sets viewer_pid and clears
# the status that exit_viewer sets.
start() {
  local user=$1
  shift
  status=""
  chroot --userspec="$user:$user" "$root" env -i PATH=/usr/local/bin:/usr/bin:/bin \
    HOME="/home/$user" LANG=C.UTF-8 DISPLAY="$desktop_display" \
    sh -c 'cd / && exec "$@"' sh "$@" >>"$keep/viewer.log" 2>&1 &
  viewer_pid=$!
}
# Clicks "Exit X" of the control window and waits for the end; sets status.
exit_viewer() {
  local cx cy cw ch _
  read -r cx cy _ _ <<<"$(desktop_client_geometry "$control_id")"
  read -r _ _ cw ch <<<"$(desktop_outer_geometry "$control_id")"
  xdotool mousemove --sync $((cx + cw / 4)) $((cy + ch * 20 / 26))
  sleep 0.2
  xdotool click 1
  status=""
  for _ in $(seq 50); do
    if ! kill -0 "$viewer_pid" 2>/dev/null; then
      wait "$viewer_pid"
      status=$?
      viewer_pid=""
      return
    fi
    sleep 0.1
  done
  kill "$viewer_pid" 2>/dev/null
  wait "$viewer_pid" 2>/dev/null
  viewer_pid=""
}
# Distinct colours in the drawing of the display window: one for an empty black picture.
drawing_colours() {
  local x y w h
  read -r x y w h <<<"$(desktop_client_geometry "$display_id")"
  local side=$((w < h ? w : h))
  convert "$1" -crop "$((side * 9 / 10))x$((side * 9 / 10))+$((x + side / 20))+$((y + side / 20))" \
    +repage -unique-colors -format '%w' info:
}

user_folder="$root/home/starview/.local/share/starview3d"
start starview "${entry_command[@]}"
windows=no
desktop_wait_for_windows "$viewer_pid" && windows=yes
check "the desktop entry's command shows both windows" eval '[ "$windows" = yes ]'
if [ "$windows" = yes ]; then
  xdotool mousemove 5 995
  sleep "${INSTALL_SETTLE:-2}"
  import -window root "$keep/desktop-entry.png"
  colours=$(drawing_colours "$keep/desktop-entry.png")
  check "the sample scene is drawn ($colours colours in the drawing)" eval '[ "$colours" -ge 8 ]'
  check "the user folder is made with copies of the sample files" eval \
    'cmp -s "$user_folder/StarData.txt" "$root/usr/share/starview3d/StarData.txt" &&
     cmp -s "$user_folder/Stella.txt" "$root/usr/share/starview3d/Stella.txt"'
  check "the program works in the user folder, not in /" eval \
    '[ -s "$user_folder/tmpData.tmp" ] && [ -s "$user_folder/EquCross.tmp" ] && [ ! -e "$root/tmpData.tmp" ]'
  # Started again from the menu while it runs: the running one comes to the front, the new
  # start ends with status 0, and one program is left.
  first_pid=$viewer_pid
  chroot --userspec=starview:starview "$root" env -i PATH=/usr/local/bin:/usr/bin:/bin \
    HOME=/home/starview LANG=C.UTF-8 DISPLAY="$desktop_display" \
    timeout 20 sh -c 'cd / && exec "$@"' sh "${entry_command[@]}" >>"$keep/viewer.log" 2>&1
  second_status=$?
  check "a second start from the entry while it runs ends with status 0 (got $second_status)" \
    eval '[ "$second_status" -eq 0 ]'
  programs=()
  for pid in $(pgrep -x starview3d); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && programs+=("$pid")
  done
  check "one program runs, the first (pids: ${programs[*]:-none}, the first: $first_pid)" \
    eval '[ "${#programs[@]}" -eq 1 ] && [ "${programs[0]}" = "$first_pid" ]'
  exit_viewer
  check "\"Exit X\" ends it with status 0 (got ${status:-still running})" eval '[ "$status" = 0 ]'

  # The user's own edit survives the next start.
  printf '999\t \t \tMy Star\tmine\t12\t0\t45\t0\t2\tG\t2\t30\tmy own star\r\n' \
    >>"$user_folder/StarData.txt"
  cp "$user_folder/StarData.txt" "$work/changed.txt"
  start starview "${entry_command[@]}"
  windows=no
  desktop_wait_for_windows "$viewer_pid" && windows=yes
  check "a second start shows both windows" eval '[ "$windows" = yes ]'
  [ "$windows" = yes ] && exit_viewer
  check "the second start ends by \"Exit X\" with status 0 (got ${status:-still running})" \
    eval '[ "$status" = 0 ]'
  check "a second start leaves the changed catalogue byte-identical" \
    cmp -s "$user_folder/StarData.txt" "$work/changed.txt"
  check "the changed catalogue was loaded (its star is in the work file)" \
    grep -q "My Star" "$user_folder/tmpData.tmp"
fi

# starview3d DIR works in DIR.
mkdir -p "$root/tmp/stars"
cp "$top/examples/StarData.txt" "$top/examples/Stella.txt" "$root/tmp/stars/"
in_root chown -R starview:starview /tmp/stars
start starview starview3d /tmp/stars
windows=no
desktop_wait_for_windows "$viewer_pid" && windows=yes
check "starview3d /tmp/stars shows both windows" eval '[ "$windows" = yes ]'
check "starview3d /tmp/stars works in /tmp/stars" eval \
  '[ -s "$root/tmp/stars/tmpData.tmp" ] && [ -s "$root/tmp/stars/GlxCross.tmp" ] && [ ! -e "$root/tmpData.tmp" ]'
[ "$windows" = yes ] && exit_viewer
check "starview3d /tmp/stars ends by \"Exit X\" with status 0 (got ${status:-still running})" \
  eval '[ "$status" = 0 ]'

# Where kstars-data's star list is there, the first start converts it beside the sample.
if [ -f /usr/share/kstars/stars.dat ]; then
  mkdir -p "$root/usr/share/kstars"
  bind /usr/share/kstars "$root/usr/share/kstars" -o ro
  start astronomer "${entry_command[@]}"
  windows=no
  desktop_wait_for_windows "$viewer_pid" && windows=yes
  converted="$root/home/astronomer/.local/share/starview3d/Hipparcos-126k.txt"
  stars=$(grep -vc '\$' "$converted" 2>/dev/null)
  check "a first start with kstars-data's list converts it into Hipparcos-126k.txt (${stars:-no} stars)" \
    eval '[ "$windows" = yes ] && [ "${stars:-0}" -eq 125982 ]'
  [ "$windows" = yes ] && exit_viewer
  umount "$root/usr/share/kstars"
  rmdir "$root/usr/share/kstars"
fi

# ---- removal -------------------------------------------------------------------------------
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q starview3d >>"$keep/apt.log" 2>&1
status=$?
check "apt-get purge removes the package" eval '[ "$status" -eq 0 ] && ! in_root dpkg-query -W starview3d >/dev/null 2>&1'
left=()
while read -r path; do
  [ -n "$path" ] && [ "$path" != /. ] || continue
  # A folder the base already had stays; everything else of the package must be gone.
  if [ -e "$root$path" ] && ! [ -d "$base$path" ]; then left+=("$path"); fi
done <"$keep/files.txt"
check "none of the package's files is left (left: ${left[*]:-none})" eval '[ ${#left[@]} -eq 0 ]'

finish
