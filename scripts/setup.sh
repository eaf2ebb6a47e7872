#!/usr/bin/env bash
# Installs what the build and the test suites need on Debian 12, and nothing
# when it is all there already. Uses sudo when not run as root.
set -euo pipefail

packages=(
  cmake make g++ g++-multilib
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  googletest libbenchmark-dev:i386 libcli11-dev libutfcpp-dev nlohmann-json3-dev
  wine wine32
  python3 python3-gammu gammu gammu-smsd smstools
  clang clang-format libclang-rt-14-dev valgrind zip
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
