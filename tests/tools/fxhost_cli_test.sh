#!/usr/bin/env bash
# Command-line tests of the reference host: the three commands on the library's one working
# process, and every kind of bad input ending in a message and a non-zero exit, never a crash.
set -uo pipefail
fxhost=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 passes=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }

# run_ok DESC EXPECTED-TEXT ARGS...: exit 0 and stdout contains the text.
run_ok() {
  local desc=$1 want=$2; shift 2
  "$fxhost" "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  if [ $rc -ne 0 ]; then fail "$desc: exit $rc: $(cat "$work/err")"; return; fi
  if ! grep -qF -- "$want" "$work/out"; then fail "$desc: no '$want' in: $(cat "$work/out")"; return; fi
  pass
}

# run_bad DESC EXPECTED-TEXT ARGS...: a non-zero exit that is not a signal, and a message on
# stderr that contains the text and comes from the host, not from a sanitizer.
run_bad() {
  local desc=$1 want=$2; shift 2
  "$fxhost" "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  if [ $rc -eq 0 ]; then fail "$desc: exit 0"; return; fi
  if [ $rc -ge 128 ]; then fail "$desc: killed by signal $((rc - 128))"; return; fi
  if grep -qE 'Sanitizer|runtime error' "$work/err"; then fail "$desc: $(cat "$work/err")"; return; fi
  if ! grep -q '^fxhost: ' "$work/err" || ! grep -qF -- "$want" "$work/err"; then
    fail "$desc: stderr lacks '$want': $(cat "$work/err")"; return
  fi
  pass
}

# A 16-bit stereo file of 3 frames, byte by byte.
printf 'RIFF\x30\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00\x80\xbb\x00\x00\x00\xee\x02\x00\x04\x00\x10\x00data\x0c\x00\x00\x00\x00\x10\x00\xf0\xff\x7f\x00\x80\x01\x00\xff\xff' >"$work/in16.wav"
head -c 30 "$work/in16.wav" >"$work/truncated.wav"
echo "not audio" >"$work/text.wav"

kte="ORV KTE+"
key="KTEP-Process Enable"

run_ok "list names the working process" "$kte" list
run_ok "list shows packed versions" "0.0.0.0" list
run_ok "list marks processes it cannot create" "(cannot be created)" list
run_ok "params shows the enable row" "\"$key\"" params "$kte"
run_ok "run on the built-in signal" "-6.02" run "$kte" "$work/sig.wav"
run_ok "run with rate, channels and a setting" "reads back 0" run "$kte" --rate 44100 --channels 1 --set "$key=0" "$work/sig1.wav"
run_ok "run with a decorated key the process accepts" "reads back 1" run "$kte" --set "[$key]=7" "$work/sig2.wav"
run_ok "run on a 16-bit WAV" "16-bit integer" run "$kte" "$work/in16.wav" "$work/out16.wav"
cmp -s "$work/in16.wav" "$work/out16.wav" && pass || fail "pass-through of a 16-bit WAV changed its bytes"
run_ok "run on the float WAV it wrote" "32-bit float" run "$kte" "$work/sig.wav" "$work/sig-again.wav"
cmp -s "$work/sig.wav" "$work/sig-again.wav" && pass || fail "pass-through of a float WAV changed its bytes"
run_ok "help" "usage:" --help
run_ok "an explicit library path" "$kte" --lib "$(dirname "$fxhost")/libfxcore64.so" list

run_bad "no command" "no command"
run_bad "unknown command" "unknown command" frobnicate
run_bad "list with arguments" "takes no arguments" list extra
run_bad "params without a name" "one process name" params
run_bad "run without a name" "process name" run
run_bad "run with an option before the name" "process name first" run --rate 44100 "$kte" "$work/x.wav"
run_bad "run without an output" "OUT.wav" run "$kte"
run_bad "run with three files" "OUT.wav" run "$kte" a.wav b.wav c.wav
run_bad "unknown option" "unknown option --speed" run "$kte" --speed 2 "$work/x.wav"
run_bad "option without a value" "needs a value" run "$kte" "$work/x.wav" --rate
run_bad "rate that is not a number" "not a rate" run "$kte" --rate fast "$work/x.wav"
run_bad "zero channels" "channel count" run "$kte" --channels 0 "$work/x.wav"
run_bad "set without =" "KEY=INT" run "$kte" --set "$key" "$work/x.wav"
run_bad "set with a non-integer" "not a 32-bit integer" run "$kte" --set "$key=1x" "$work/x.wav"
run_bad "set beyond 32 bits" "not a 32-bit integer" run "$kte" --set "$key=4294967296" "$work/x.wav"
run_bad "rate beside a WAV file" "built-in signal" run "$kte" --rate 44100 "$work/in16.wav" "$work/x.wav"
run_bad "rate the built-in signal is not made at" "built-in signal" run "$kte" --rate 1000 "$work/x.wav"
run_bad "unknown process" "unknown process" run "ORV Nothing" "$work/x.wav"
run_bad "unknown process for params" "unknown process" params "orv kte+"
# Every process the list marks as not creatable gets the same clear refusal.
"$fxhost" list | sed -nE 's/^(ORV .*[^ ]) +\(cannot be created\)$/\1/p' >"$work/missing"
while IFS= read -r name; do
  run_bad "listed process not yet built: $name" "cannot create process \"$name\"" params "$name"
done <"$work/missing"
hl="ORV Hard Limiter"
run_ok "run the limiter on the built-in signal" "-6.02" run "$hl" --set "HL-Boost Gain=6" "$work/hl.wav"
run_bad "a value the limiter refuses" "refused" run "$hl" --set "HL-Limiter Level=500" "$work/x.wav"
lvhdx="ORV Lowvo HDX"
run_ok "run the bass process on the built-in signal" "in blocks of 256" run "$lvhdx" --set "LVHDX-Bass Level=60" --set-enum "LVHDX-Speaker Size=LVHDX-60Hz" "$work/lvhdx.wav"
run_ok "run the bass process at 32000 Hz" "32000 Hz" run "$lvhdx" --rate 32000 "$work/lvhdx32.wav"
run_bad "the bass process at a rate it does not run" "Initialize refused" run "$lvhdx" --rate 16000 "$work/x.wav"
run_bad "unknown key" "unknown parameter key" run "$kte" --set "HL-Input Gain=1" "$work/x.wav"
run_bad "enumeration form of an integer key" "not an enumeration" run "$kte" --set-enum "$key=On" "$work/x.wav"
run_bad "unknown enumeration key" "unknown parameter key" run "$kte" --set-enum "VELA-Mode=Movie" "$work/x.wav"
run_bad "missing WAV" "cannot open" run "$kte" "$work/none.wav" "$work/x.wav"
run_bad "truncated WAV" "truncated" run "$kte" "$work/truncated.wav" "$work/x.wav"
run_bad "text file as WAV" "not a WAV file" run "$kte" "$work/text.wav" "$work/x.wav"
run_bad "folder as WAV" "cannot" run "$kte" "$work" "$work/x.wav"
run_bad "unwritable output" "cannot write" run "$kte" "$work/no/such/dir/x.wav"
run_bad "library that does not exist" "cannot load" --lib "$work/none.so" list
run_bad "library that is not a library" "cannot load" --lib "$work/text.wav" list
[ ! -e "$work/x.wav" ] && pass || fail "a failed run left an output file"

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
