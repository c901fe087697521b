#!/usr/bin/env bash
# Builds and runs every test: the Linux build (warnings are errors), the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows DLL cross-built with
# mingw-w64 with its test programs run under wine. Ends with one summary line.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test || exit 1
jobs=$(nproc)
wine=/usr/lib/wine/wine64
status=0
passed=0 failed=0 skipped=0

build() {  # name, cmake options...
  local dir=build/$1; shift
  echo "=== configure and build $dir"
  cmake -S . -B "$dir" -DFXCORE_WERROR=ON "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j"$jobs" 2>&1 | grep -E 'warning|error|Error' ; return "${PIPESTATUS[0]}"
}

# Counts test cases in a ctest log: "passed failed skipped". Every ctest entry is one case,
# except that a whole GoogleTest program run as one entry (the Windows run) counts the cases
# its own output reports, and wine's prefix setup is no case at all.
count_cases() {
  awk '
    / Test +#[0-9]+: / {
      num = $3; sub(/^#/, "", num); sub(/:$/, "", num)
      name = $4
      state = ($0 ~ /\.+ +Passed/) ? "p" : ($0 ~ /\*\*\*Skipped/) ? "s" : "f"
      if (name == "wine_prefix") next
      if (name == "fxcore_unit_tests" || name == "fxcore_host_tests") { prog[num] = state; next }
      n[state]++
    }
    /^[0-9]+: \[  (PASSED|FAILED|SKIPPED) *\] [0-9]+ tests?[,.]/ {
      num = $1; sub(/:$/, "", num)
      k = ($3 == "PASSED") ? "p" : ($3 == "FAILED") ? "f" : "s"
      g[num, k] += $5
      seen[num] = 1
    }
    END {
      for (i in prog) {
        if (i in seen) { n["p"] += g[i, "p"]; n["f"] += g[i, "f"]; n["s"] += g[i, "s"] }
        else n[prog[i]]++   # a program that died before its summary counts as one case
      }
      printf "%d %d %d\n", n["p"], n["f"], n["s"]
    }' "$1"
}

run_ctest() {  # name, ctest options...
  local dir=build/$1; shift
  echo "=== test $dir"
  local log=$dir.ctest.log
  (cd "$dir" && ctest --output-on-failure "$@") >"$log" 2>&1
  local rc=$?
  grep -E 'tests passed|\*\*\*Failed|\*\*\*Exception|Timeout|Not Run' "$log" || true
  [ $rc -eq 0 ] || { tail -n 80 "$log"; status=1; }
  local counts
  read -r -a counts <<<"$(count_cases "$log")"
  echo "    ${counts[0]} test cases passed, ${counts[1]} failed, ${counts[2]} skipped"
  passed=$((passed + counts[0]))
  failed=$((failed + counts[1]))
  skipped=$((skipped + counts[2]))
}

mkdir -p build
# One format for the tree: every tracked C and C++ source as clang-format writes it.
echo "=== format"
if git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run -Werror 2>build/format.log; then
  echo "    all sources formatted"
else
  head -n 40 build/format.log; status=1; failed=$((failed + 1))
fi
if build linux; then run_ctest linux -j"$jobs"; else status=1; failed=$((failed + 1)); fi
if build asan -DFXCORE_SANITIZE=ON -DFXCORE_BUILD_BENCH=OFF; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_ctest asan -j"$jobs"
else status=1; failed=$((failed + 1)); fi
# The DLL is tested as it ships: with the same optimisation as the Linux release build.
if build windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
     -DCMAKE_CROSSCOMPILING_EMULATOR=$wine; then
  run_ctest windows -j4 -V  # -V: the programs' own output carries their case counts
else status=1; failed=$((failed + 1)); fi

echo "total: $passed test cases passed, $failed failed, $skipped skipped (Linux, sanitizers, Windows)"
exit $status
