#!/usr/bin/env bash
# The standalone program and the README's run command: without a display scripts/run stops at once
# with one sentence (the program itself would crash); on a display the built program starts,
# creates its processor, keeps running, and logs that no audio device is open (ALSA is given an empty
# configuration, so that no sound card opens on any machine).
# Arguments: the source folder, the built standalone program, xvfb-run.
set -uo pipefail
source_dir=$1 program=$2 xvfb_run=$3
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# A local display number nothing serves.
free_display=90
while [ -e "/tmp/.X11-unix/X$free_display" ]; do free_display=$((free_display + 1)); done

for display in unset ":$free_display" ":$free_display.0" "not a display"; do
  if [ "$display" = unset ]; then
    env -u DISPLAY timeout 20 "$source_dir/scripts/run" >"$home/out" 2>"$home/err"
  else
    DISPLAY=$display timeout 20 "$source_dir/scripts/run" >"$home/out" 2>"$home/err"
  fi
  status=$?
  [ "$status" -eq 1 ] || fail "DISPLAY $display: exit status $status, expected 1"
  [ ! -s "$home/out" ] || fail "DISPLAY $display: wrote to standard output: $(cat "$home/out")"
  [ "$(wc -l <"$home/err")" -eq 1 ] && grep -q "^scripts/run: no display: " "$home/err" ||
    fail "DISPLAY $display: expected one sentence, got: $(cat "$home/err")"
done

log="$home/.config/Orvelant/Orvelant Vimra/Log.txt"
# Inside the virtual display: start the program in a session of its own, wait for the processor's
# "created" line and the missing device's line, then make sure it is still running two seconds later
# before ending the session whole: the page program must not outlive it.
ALSA_CONFIG_PATH=/dev/null timeout 120 "$xvfb_run" -a bash -c '
  setsid "$0" & pid=$!
  trap "kill -9 -- -$pid 2>/dev/null" EXIT
  wait_for_line() {
    for _ in $(seq 600); do
      grep -qF "$1" "$log" 2>/dev/null && return 0
      kill -0 "$pid" 2>/dev/null || exit 2
      sleep 0.1
    done
    exit "$2"
  }
  log=$1
  wait_for_line ") created" 3
  wait_for_line "  no audio input or output device is open (Options > Audio/MIDI Settings)" 5
  sleep 2
  kill -0 "$pid" 2>/dev/null || exit 4
  exit 0' "$program" "$log"
case $? in
  0) ;;
  2) fail "the standalone program ended before it logged what it should" ;;
  3) fail "the standalone program logged no \"created\" line within a minute" ;;
  4) fail "the standalone program ended within two seconds of starting" ;;
  5) fail "the standalone program did not log that no audio device is open: $(cat "$log")" ;;
  *) fail "the virtual display or the program did not start or hung" ;;
esac

[ "$failures" -eq 0 ] && echo "passed"
exit $((failures > 0))
