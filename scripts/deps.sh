#!/usr/bin/env bash
# Installs whatever of the build and test toolchain this machine lacks (Debian, as root).
set -euo pipefail
packages=(
  cmake make g++ pkg-config
  libgtest-dev libbenchmark-dev
  python3 python3-numpy python3-scipy libfftw3-dev libspeexdsp-dev libwebrtc-audio-processing-dev
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 wine64
  pulseaudio pulseaudio-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
