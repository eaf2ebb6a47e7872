#!/usr/bin/env bash
# Unpacks Debian's i386 libgammu (library, headers, and the one library of its
# own that i386 lacks here) under <dir>/root, for the benchmark's peer. Not
# installed: the i386 packages would replace the 64-bit libgammu that gammu,
# python3-gammu and the tests use. Does nothing when <dir>/root is complete.
set -euo pipefail
dir=$1
root=$dir/root
[ -f "$root/.complete" ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
# libgammu8's other dependencies install beside their 64-bit versions.
missing=()
for p in libglib2.0-0:i386 libusb-1.0-0:i386; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "gammu_i386: installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

rm -rf "$dir" && mkdir -p "$dir/debs" "$root"
packages=(libgammu-dev:i386 libgammu8:i386 libbluetooth3:i386)
# apt-get download writes to the current folder.
if ! (cd "$dir/debs" && apt-get download "${packages[@]}"); then
  $sudo apt-get update -q
  (cd "$dir/debs" && apt-get download "${packages[@]}")
fi
for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$root"; done
touch "$root/.complete"
