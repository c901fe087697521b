#!/usr/bin/env bash
# Runs the given test programs, one after the other, against a private PulseAudio server with
# two null sinks of stereo 32-bit float, "fxcore_far" at 16000 Hz (the default sink) and
# "fxcore_far48" at 48000 Hz, reached through its own socket in a temporary folder (nothing of
# the user's session is touched or found). The server runs as whoever runs this,
# root included (a per-user server, not the system one). A server that does not start fails
# the test. Stops the server and removes the folder on every exit.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 test-program..." >&2; exit 2; }

fail() { echo "FAIL: $*" >&2; exit 1; }
command -v pulseaudio >/dev/null || fail "pulseaudio is not installed (scripts/deps.sh installs it)"
command -v pactl >/dev/null || fail "pactl is not installed (scripts/deps.sh installs pulseaudio-utils)"

dir=$(mktemp -d "${TMPDIR:-/tmp}/fxcore64-pulse.XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

mkdir -p "$dir/home" "$dir/run" "$dir/config"
chmod 700 "$dir/run"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/config"
export PULSE_RUNTIME_PATH="$dir/run/pulse" PULSE_STATE_PATH="$dir/state"
unset PULSE_SINK PULSE_SOURCE DISPLAY
socket="$dir/run/native"

pulseaudio --daemonize=no --system=no -n --exit-idle-time=-1 --disallow-exit \
  --realtime=no --high-priority=no --use-pid-file=no --log-target=stderr \
  --load="module-null-sink sink_name=fxcore_far rate=16000 channels=2 format=float32le" \
  --load="module-null-sink sink_name=fxcore_far48 rate=48000 channels=2 format=float32le" \
  --load="module-native-protocol-unix socket=$socket auth-anonymous=1" \
  2>"$dir/server.log" &
pid=$!
export PULSE_SERVER="unix:$socket"

up=0
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || { cat "$dir/server.log" >&2; fail "the sound server exited at start"; }
  if pactl info >/dev/null 2>&1; then up=1; break; fi
  sleep 0.1
done
[ "$up" = 1 ] || { cat "$dir/server.log" >&2; fail "the sound server did not answer within 10 s"; }
pactl set-default-sink fxcore_far
pactl info | grep -q "^Default Sink: fxcore_far$" || { pactl info >&2; fail "the null sink is not the default sink"; }

status=0
for bin in "$@"; do
  "$bin" || status=$?
done
if [ "$status" != 0 ]; then
  echo "--- server log" >&2
  tail -n 40 "$dir/server.log" >&2
fi
exit "$status"
