#!/usr/bin/env bash
# Command-line tests of the reference host: the three commands, what a run promises (nothing
# lost, nothing overwritten, nothing silent) on files made by tests/tools/wavtool.py, and every
# kind of bad input ending in a message and the right exit status, never a crash.
# Usage: fxhost_cli_test.sh FXHOST [PYTHON]
set -uo pipefail
fxhost=$1
python=${2:-python3}
wavtool() { "$python" "$(dirname "$0")/wavtool.py" "$@"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 passes=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }

# run_ok DESC EXPECTED-TEXT ARGS...: exit 0 and stdout or stderr (the run report) contains
# the text.
run_ok() {
  local desc=$1 want=$2; shift 2
  "$fxhost" "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  if [ $rc -ne 0 ]; then fail "$desc: exit $rc: $(cat "$work/err")"; return; fi
  if ! cat "$work/out" "$work/err" | grep -qF -- "$want"; then
    fail "$desc: no '$want' in: $(cat "$work/out" "$work/err")"; return
  fi
  pass
}

# run_bad STATUS DESC EXPECTED-TEXT ARGS...: exit STATUS (1 a failure while running, 2 a bad
# command line), and a message on stderr that contains the text and comes from the host, not
# from a sanitizer.
run_bad() {
  local want_rc=$1 desc=$2 want=$3; shift 3
  "$fxhost" "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  if [ $rc -ge 128 ]; then fail "$desc: killed by signal $((rc - 128))"; return; fi
  if [ $rc -ne "$want_rc" ]; then fail "$desc: exit $rc, not $want_rc: $(cat "$work/err")"; return; fi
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
"$fxhost" list >"$work/list" 2>&1
[ "$(grep -c '^ORV ' "$work/list")" -eq 6 ] && ! grep -q "cannot be created" "$work/list" && pass ||
  fail "list does not show all six processes as created: $(cat "$work/list")"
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

run_bad 2 "no command" "no command"
run_bad 2 "unknown command" "unknown command" frobnicate
run_bad 2 "list with arguments" "takes no arguments" list extra
run_bad 2 "params without a name" "one process name" params
run_bad 2 "run without a name" "process name" run
run_bad 2 "run with an option before the name" "process name first" run --rate 44100 "$kte" "$work/x.wav"
run_bad 2 "run without an output" "OUT.wav" run "$kte"
run_bad 2 "run with three files" "OUT.wav" run "$kte" a.wav b.wav c.wav
run_bad 2 "unknown option" "unknown option --speed" run "$kte" --speed 2 "$work/x.wav"
run_bad 2 "option without a value" "needs a value" run "$kte" "$work/x.wav" --rate
run_bad 2 "rate that is not a number" "not a rate" run "$kte" --rate fast "$work/x.wav"
run_bad 2 "zero channels" "channel count" run "$kte" --channels 0 "$work/x.wav"
run_bad 2 "set without =" "KEY=INT" run "$kte" --set "$key" "$work/x.wav"
run_bad 2 "set with a non-integer" "not a 32-bit integer" run "$kte" --set "$key=1x" "$work/x.wav"
run_bad 2 "set beyond 32 bits" "not a 32-bit integer" run "$kte" --set "$key=4294967296" "$work/x.wav"
run_bad 2 "rate beside a WAV file" "built-in signal" run "$kte" --rate 44100 "$work/in16.wav" "$work/x.wav"
run_bad 2 "rate the built-in signal is not made at" "built-in signal" run "$kte" --rate 1000 "$work/x.wav"
run_bad 2 "unknown process" "unknown process" run "ORV Nothing" "$work/x.wav"
run_bad 2 "unknown process for params" "unknown process" params "orv kte+"
# Every process the list marks as not creatable gets the same clear refusal.
"$fxhost" list | sed -nE 's/^(ORV .*[^ ]) +\(cannot be created\)$/\1/p' >"$work/missing"
while IFS= read -r name; do
  run_bad 1 "listed process not yet built: $name" "cannot create process \"$name\"" params "$name"
done <"$work/missing"
hl="ORV Hard Limiter"
run_ok "run the limiter on the built-in signal" "-6.02" run "$hl" --set "HL-Boost Gain=6" "$work/hl.wav"
run_bad 2 "a value the limiter refuses" "refused" run "$hl" --set "HL-Limiter Level=500" "$work/x.wav"
lvhdx="ORV Lowvo HDX"
run_ok "run the bass process on the built-in signal" "in blocks of 256" run "$lvhdx" --set "LVHDX-Bass Level=60" --set-enum "LVHDX-Speaker Size=LVHDX-60Hz" "$work/lvhdx.wav"
run_ok "run the bass process at 32000 Hz" "32000 Hz" run "$lvhdx" --rate 32000 "$work/lvhdx32.wav"
run_bad 1 "the bass process at a rate it does not run" "Initialize refused" run "$lvhdx" --rate 16000 "$work/x.wav"
run_bad 2 "unknown key" "unknown parameter key" run "$kte" --set "HL-Input Gain=1" "$work/x.wav"
run_bad 2 "enumeration form of an integer key" "not an enumeration" run "$kte" --set-enum "$key=On" "$work/x.wav"
run_bad 2 "unknown enumeration key" "unknown parameter key" run "$kte" --set-enum "VELA-Mode=Movie" "$work/x.wav"
run_bad 1 "missing WAV" "cannot open" run "$kte" "$work/none.wav" "$work/x.wav"
run_bad 1 "truncated WAV" "truncated" run "$kte" "$work/truncated.wav" "$work/x.wav"
run_bad 1 "text file as WAV" "not a WAV file" run "$kte" "$work/text.wav" "$work/x.wav"
run_bad 1 "folder as WAV" "cannot" run "$kte" "$work" "$work/x.wav"
run_bad 1 "unwritable output" "cannot write" run "$kte" "$work/no/such/dir/x.wav"
run_bad 1 "library that does not exist" "cannot load" --lib "$work/none.so" list
run_bad 1 "library that is not a library" "cannot load" --lib "$work/text.wav" list
[ ! -e "$work/x.wav" ] && pass || fail "a failed run left an output file"

# check DESC COMMAND...: the command succeeds.
check() {
  local desc=$1; shift
  if "$@" >"$work/check" 2>&1; then pass; else fail "$desc: $(cat "$work/check")"; fi
}
# shows DESC FILE TEXT [FRAME...]: wavtool's view of FILE contains TEXT.
shows() {
  local desc=$1 file=$2 want=$3; shift 3
  local got
  got=$(wavtool show "$file" "$@" 2>&1)
  if grep -qF -- "$want" <<<"$got"; then pass; else fail "$desc: no '$want' in: $got"; fi
}
vela="ORV Vela"
panora="ORV Panora"

# Channels: a file with more channels than the process handles is refused, not half silent.
wavtool make "$work/six.wav" --channels 6 --frames 3000
run_bad 1 "6 channels through the flagship" "handles 2 channels" run "$vela" "$work/six.wav" "$work/x.wav"
run_bad 1 "6 channels through the limiter" "channels 2, 3, 4, 5 would come out silent" run "$hl" "$work/six.wav" "$work/x.wav"
run_bad 1 "6 channels of the built-in signal" "handles 2 channels" run "$vela" --channels 6 "$work/x.wav"
[ ! -e "$work/x.wav" ] && pass || fail "a refused channel count left an output file"
run_ok "6 channels through a pass-through process" "6 channels" run "$panora" "$work/six.wav" "$work/six-out.wav"
check "6 channels come through unchanged" wavtool same "$work/six.wav" "$work/six-out.wav"

# Mono: a stereo-only process runs a mono file as a pair and writes mono back; the limiter
# has a mono path of its own.
wavtool make "$work/mono.wav" --channels 1 --frames 3000
run_ok "mono through the flagship runs as a stereo pair" "mono input: the process handles only stereo" \
  run "$vela" "$work/mono.wav" "$work/mono-vela.wav"
shows "mono stays mono, same length" "$work/mono-vela.wav" "channels=1 frames=3000"
wavtool same "$work/mono.wav" "$work/mono-vela.wav" && fail "mono through the flagship came out unprocessed" || pass
"$fxhost" run "$hl" "$work/mono.wav" "$work/mono-hl.wav" >"$work/out" 2>"$work/err"
grep -q "mono input" "$work/err" && fail "the limiter's own mono path was not used" || pass
shows "mono through the limiter" "$work/mono-hl.wav" "channels=1 frames=3000"

# The tail: an impulse in the last frames comes out, aligned by default, delayed with --no-align.
wavtool make "$work/imp.wav" --frames 1000 --impulse 997
run_ok "the limiter's latency is measured and printed" "latency: 14 samples" run "$hl" "$work/imp.wav" "$work/imp-a.wav"
shows "aligned output keeps the input's length and timing" "$work/imp-a.wav" "frame 997: 0.500000 0.500000" 997
shows "aligned output has the input's length" "$work/imp-a.wav" "frames=1000"
run_ok "unaligned run says so" "not aligned" run "$hl" --no-align "$work/imp.wav" "$work/imp-n.wav"
shows "unaligned output holds the delayed impulse" "$work/imp-n.wav" "frame 1011: 0.500000 0.500000" 1011
shows "unaligned output runs the latency longer" "$work/imp-n.wav" "frames=1014"
run_ok "the flagship's latency" "latency: 54 samples" run "$vela" "$work/imp.wav" "$work/imp-v.wav"
[ "$(wavtool peak "$work/imp-v.wav")" = 997 ] && pass || fail "the flagship's aligned impulse is not at frame 997"
run_ok "the cinema engine's latency at 44100 Hz" "latency: 142 samples" \
  run "$vela" --rate 44100 --set-enum "VELA-Main Tech=VELA-MV3D" "$work/x2.wav"

# Same path: refused before anything is written, however the path is spelled.
cp "$work/in16.wav" "$work/same.wav"
cp "$work/in16.wav" "$work/same-copy.wav"
ln "$work/same.wav" "$work/same-link.wav"
run_bad 2 "the same path twice" "both the input and the output" run "$kte" "$work/same.wav" "$work/same.wav"
run_bad 2 "the same file by another spelling" "both the input and the output" run "$kte" "$work/same.wav" "$work/./same.wav"
run_bad 2 "the same file through a hard link" "both the input and the output" run "$kte" "$work/same.wav" "$work/same-link.wav"
cmp -s "$work/same.wav" "$work/same-copy.wav" && pass || fail "a refused same-path run changed the input"

# The output is checked before the audio is read or processed, and a failed run leaves an
# older output as it was.
run_bad 1 "an output in a missing folder fails before reading" "cannot write" run "$kte" "$work/none.wav" "$work/no/dir/x.wav"
run_bad 1 "an output that is a folder" "is a folder" run "$kte" "$work/in16.wav" "$work"
echo "older output" >"$work/keep.wav"
wavtool make "$work/nan.wav" --bits float --values 0.1,0.2,0.3,0.4,0.5,nan,0.1
run_bad 1 "a refused block says why" "non-finite sample (NaN) in channel 0 at frame 5" run "$vela" "$work/nan.wav" "$work/keep.wav"
[ "$(cat "$work/keep.wav")" = "older output" ] && pass || fail "a failed run destroyed the older output"
ls "$work" | grep -q '\.part$' && fail "a failed run left its temporary file" || pass
if [ -w /dev/full ]; then
  run_bad 1 "a full disk says so" "No space left on device" run "$kte" "$work/in16.wav" /dev/full
fi

# stdin and stdout: '-' carries the audio, the report goes to stderr.
"$fxhost" run "$kte" "$work/in16.wav" "$work/file-out.wav" >"$work/out" 2>"$work/err"
[ ! -s "$work/out" ] && grep -q "wrote" "$work/err" && pass || fail "the run report did not go to stderr alone"
"$fxhost" run "$kte" "$work/in16.wav" - >"$work/stdout.wav" 2>"$work/err"
cmp -s "$work/file-out.wav" "$work/stdout.wav" && pass || fail "the WAV on stdout differs from the file: $(cat "$work/err")"
"$fxhost" run "$kte" "$work/in16.wav" /dev/stdout >"$work/devstdout.wav" 2>"$work/err"
cmp -s "$work/file-out.wav" "$work/devstdout.wav" && pass || fail "/dev/stdout got more than the WAV: $(cat "$work/err")"
ln -s "$work/link-target.wav" "$work/link.wav"
"$fxhost" run "$kte" "$work/in16.wav" "$work/link.wav" >"$work/out" 2>"$work/err"
[ -L "$work/link.wav" ] && cmp -s "$work/file-out.wav" "$work/link-target.wav" && pass \
  || fail "an output link was replaced instead of written through: $(cat "$work/err")"
"$fxhost" run "$kte" - "$work/stdin-out.wav" <"$work/in16.wav" >"$work/out" 2>"$work/err"
cmp -s "$work/file-out.wav" "$work/stdin-out.wav" && pass || fail "a WAV from stdin differs: $(cat "$work/err")"
"$fxhost" run "$hl" - - <"$work/imp.wav" 2>"$work/err" | "$fxhost" run "$kte" - "$work/piped.wav" 2>>"$work/err"
check "a pipe through two runs" cmp -s "$work/imp-a.wav" "$work/piped.wav"

# Streamed headers are read to the end; an absurd rate is refused at read.
wavtool make "$work/plain.wav" --frames 500
for size in ffffffff 0; do
  wavtool make "$work/stream-$size.wav" --frames 500 --stream "$size"
  run_ok "streamed header with sizes $size" "streamed header" run "$kte" "$work/stream-$size.wav" "$work/stream-out.wav"
  check "streamed header $size gives every sample" wavtool same "$work/plain.wav" "$work/stream-out.wav"
done
wavtool make "$work/rate.wav" --frames 10 --header-rate 4294967295
run_bad 1 "an absurd header rate" "4294967295 Hz" run "$kte" "$work/rate.wav" "$work/x.wav"

# Clipping is counted, and the level report describes the file as written.
wavtool make "$work/hot.wav" --bits float --values 0.5,1.5,-2.0,0.25
run_ok "clamped samples are counted" "clipped: 2 samples" run "$kte" --format 16 "$work/hot.wav" "$work/hot16.wav"
grep -qE '^0 +6\.02 +[-0-9.]+ +0\.00 ' "$work/err" && pass || fail "the level report does not describe the written file: $(cat "$work/err")"
run_ok "float output keeps what integers clamp" "32-bit float" run "$kte" "$work/hot.wav" "$work/hotf.wav"
grep -q "clipped" "$work/err" && fail "float output reported clipping" || pass
run_bad 2 "an unknown output format" "not 16, 24, 32 or float" run "$kte" --format 8 "$work/x.wav"

# Parameters: every process that publishes them can be set; params shows units and starts.
run_ok "an enumerated row of the Panora process" "reads back \"PANORA-MV3D\"" \
  run "$panora" --set-enum "PANORA-Main Tech=PANORA-MV3D" "$work/x3.wav"
run_ok "an enumerated row of the flagship" "reads back \"VELA-RXHP\"" \
  run "$vela" --set-enum "VELA-Main Tech=VELA-RXHP" "$work/x4.wav"
run_ok "a scaled row reads back in its unit" "reads back -60 (-6.0)" run "$vela" --set "VELA-Headroom Gain=-60" "$work/x5.wav"
run_ok "params shows the limit level's start beside its default" '"HL-Limiter Level"   int      1                 0          100  0              100' params "$hl"
run_ok "params shows the unit of a scaled row" '"VELA-Headroom Gain"                          scaled   1/10' params "$vela"
run_ok "params shows Panora's starting entry" '"PANORA-Main Tech"' params "$panora"
run_bad 2 "an unknown entry" "unknown entry" run "$vela" --set-enum "VELA-Main Tech=VELA-Nothing" "$work/x.wav"
run_bad 2 "a value outside the row's range says so" "outside the row's range -420 (-42.0) to 0 (0.0)" \
  run "$vela" --set "VELA-Headroom Gain=-500" "$work/x.wav"
run_bad 2 "the flagship's size-order rule is named" "at or above \"VELA-LVHD Speaker Analysis Size\"" \
  run "$vela" --set-enum "VELA-LVHD Speaker Audio Size=VELA-40Hz" "$work/x.wav"
run_ok "sizes set in order are taken" "reads back \"VELA-60Hz\"" run "$vela" \
  --set-enum "VELA-LVHD Speaker Analysis Size=VELA-40Hz" --set-enum "VELA-LVHD Speaker Audio Size=VELA-60Hz" "$work/x6.wav"
run_bad 2 "an unknown key on the flagship" "unknown parameter key" run "$vela" --set "VELA-Nothing=1" "$work/x.wav"

run_ok "params lists the first row too" '"VELA-Process Enable"' params "$vela"
run_bad 2 "set-enum without a key" "KEY=ENTRY" run "$vela" --set-enum "=VELA-None" "$work/x.wav"
run_ok "a stereo file is written with the plain header" "(16-bit integer, 3 frames)" run "$kte" "$work/in16.wav" "$work/out16b.wav"
run_ok "version" "fxhost " --version
run_ok "help names the mono rule" "stereo pair of identical channels" --help
run_ok "help names the alignment default" "by default it is dropped" --help

# Progress appears on a terminal for long inputs, and never in a pipe.
wavtool make "$work/long.wav" --frames 480000 --channels 2
if command -v script >/dev/null; then
  script -qec "'$fxhost' run '$kte' '$work/long.wav' '$work/long-out.wav'" /dev/null >"$work/tty" 2>&1
  grep -q "processing: 100%" "$work/tty" && pass || fail "no progress on a terminal: $(cat "$work/tty")"
fi
"$fxhost" run "$kte" "$work/long.wav" "$work/long-out.wav" 2>"$work/err" >/dev/null
grep -q "processing:" "$work/err" && fail "progress written into a pipe" || pass

echo "$passes passed, $failures failed"
[ $failures -eq 0 ]
