#!/usr/bin/env bash
# Installs whatever of one toolchain this machine lacks (Debian, as root or through sudo):
#   scripts/deps.sh build   what building and running needs: the compiler and CMake
#   scripts/deps.sh test    that, and the test toolchain: GoogleTest, Google Benchmark,
#                           numpy/scipy, FFTW, speexdsp and WebRTC audio processing (benchmarks),
#                           mingw-w64 and wine for the Windows run, a sound server,
#                           clang-format
set -euo pipefail
build=(cmake make g++)
test=(
  "${build[@]}" pkg-config
  libgtest-dev libbenchmark-dev
  python3 python3-numpy python3-scipy libfftw3-dev libspeexdsp-dev libwebrtc-audio-processing-dev
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 wine64
  pulseaudio pulseaudio-utils clang-format
)
case "${1:-}" in
  build) packages=("${build[@]}") ;;
  test) packages=("${test[@]}") ;;
  *) echo "usage: scripts/deps.sh build|test" >&2; exit 2 ;;
esac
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
