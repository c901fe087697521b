#!/usr/bin/env bash
# Builds and runs every test: the Linux build (warnings are errors), the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows DLL cross-built with
# mingw-w64 with its test programs run under wine. Ends with one summary line.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh || exit 1
jobs=$(nproc)
wine=/usr/lib/wine/wine64
status=0
passed=0 failed=0

build() {  # name, cmake options...
  local dir=build/$1; shift
  echo "=== configure and build $dir"
  cmake -S . -B "$dir" -DFXCORE_WERROR=ON "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j"$jobs" 2>&1 | grep -E 'warning|error|Error' ; return "${PIPESTATUS[0]}"
}

run_ctest() {  # name, ctest options...
  local dir=build/$1; shift
  echo "=== test $dir"
  local log=$dir.ctest.log
  (cd "$dir" && ctest --output-on-failure "$@") >"$log" 2>&1
  local rc=$?
  grep -E 'tests passed|\*\*\*Failed|\*\*\*Exception|Timeout|Not Run' "$log" || true
  [ $rc -eq 0 ] || { tail -n 80 "$log"; status=1; }
  local total fails
  total=$(sed -nE 's/.*tests failed out of ([0-9]+).*/\1/p' "$log" | tail -1)
  fails=$(sed -nE 's/.* ([0-9]+) tests failed out of.*/\1/p' "$log" | tail -1)
  passed=$((passed + ${total:-0} - ${fails:-0}))
  failed=$((failed + ${fails:-0}))
}

mkdir -p build
if build linux; then run_ctest linux -j"$jobs"; else status=1; failed=$((failed + 1)); fi
if build asan -DFXCORE_SANITIZE=ON -DFXCORE_BUILD_BENCH=OFF; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_ctest asan -j"$jobs"
else status=1; failed=$((failed + 1)); fi
# The DLL is tested as it ships: with the same optimisation as the Linux release build.
if build windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
     -DCMAKE_CROSSCOMPILING_EMULATOR=$wine; then
  run_ctest windows -j4
else status=1; failed=$((failed + 1)); fi

echo "total: $passed passed, $failed failed"
exit $status
