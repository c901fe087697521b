#!/usr/bin/env bash
# Fresh machine to processed audio: installs what is missing, builds the library and the
# reference host, and runs the library's most complete process on the built-in test signal.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DFXCORE_BUILD_TESTS=OFF -DFXCORE_BUILD_BENCH=OFF
cmake --build build/release -j"$(nproc)" --target fxcore64 fxhost
mkdir -p out
build/release/bin/fxhost list
build/release/bin/fxhost run "ORV Vela" out/vela.wav
