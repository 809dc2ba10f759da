#!/usr/bin/env bash
# Installs the Debian packages that the build needs and that are missing.
# Usage: scripts/setup.sh [extra-package ...]
set -euo pipefail

packages=(qt6-base-dev libgtest-dev libbenchmark-dev cmake g++ make pkg-config
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev libcfitsio-dev zlib1g-dev dpkg-dev "$@")
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  apt_cmd=(apt-get)
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  apt_cmd=(sudo apt-get)
else
  echo "These packages are missing: ${missing[*]}" >&2
  echo "Install them with:  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# Another apt run (a second checkout's set-up) may hold the lock for a while: wait for it.
apt_cmd+=(-o DPkg::Lock::Timeout=600)
"${apt_cmd[@]}" update -q
"${apt_cmd[@]}" install -y -q --no-install-recommends "${missing[@]}"
