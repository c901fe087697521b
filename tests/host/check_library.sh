#!/usr/bin/env bash
# Checks what the built library shows the outside: exactly the three exports; for the DLL,
# imports from Windows' own DLLs only (no mingw runtime DLL to ship beside it); for the shared
# object, only the C and C++ runtimes as needed libraries (the sound server's client library
# is loaded at run time, never linked).
set -euo pipefail
kind=$1 lib=$2
want=$'ORVTechCreateProcess\nORVTechDestroyProcess\nORVTechEnumProcesses'
if [ "$kind" = linux ]; then
  got=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbVviIuR]$/ {print $3}' | sort)
  needed=$(objdump -p "$lib" | awk '$1 == "NEEDED" {print $2}' | sort -u)
  echo "needed: $(echo $needed)"
  bad=$(grep -Ev '^(libstdc\+\+\.so\.6|libm\.so\.6|libgcc_s\.so\.1|libc\.so\.6|ld-linux-x86-64\.so\.2|lib(a|ub)san\.so\.[0-9]+)$' <<<"$needed" || true)
  if [ -n "$bad" ]; then echo "unexpected needed libraries: $bad"; exit 1; fi
else
  dump=$(x86_64-w64-mingw32-objdump -p "$lib")
  got=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^[ \t]*\[/ {print $NF; next} on && NF==0 {on=0}' <<<"$dump" | sort)
  imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | sort -u)
  echo "imports: $(echo $imports)"
  bad=$(grep -Ev '^(kernel32|msvcrt|ucrtbase|user32|advapi32|ole32|oleaut32|ntdll|api-ms-win-.*)\.dll$' <<<"$imports" || true)
  if [ -n "$bad" ]; then echo "unexpected imports: $bad"; exit 1; fi
fi
echo "exports: $(echo $got)"
if [ "$got" != "$want" ]; then echo "expected exactly: $(echo $want)"; exit 1; fi
echo "ok"
