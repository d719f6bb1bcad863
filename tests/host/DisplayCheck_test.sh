#!/usr/bin/env bash
# The run command on a display that answers but refuses this user (the display in DISPLAY requires
# the X authority cookie in XAUTHORITY, run-on-display.sh --auth, and the user lacks it, as after su):
# the display check says so in one line and nothing is installed, built or started. With the
# cookie, the check lets the program start.
# Arguments: the source folder.
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

XAUTHORITY="$work/none" "$source_dir/scripts/check-display" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || fail "check without the cookie: exit status $status, expected 1"
[ "$(wc -l <"$work/out")" -eq 1 ] && grep -q "^DISPLAY=$DISPLAY refuses the connection: " "$work/out" ||
  fail "check without the cookie: expected one line, got: $(cat "$work/out" "$work/err")"

mkdir "$work/home"
HOME="$work/home" XAUTHORITY="$work/none" timeout 20 "$source_dir/scripts/run" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || fail "run without the cookie: exit status $status, expected 1"
[ ! -s "$work/out" ] || fail "run without the cookie went on: $(cat "$work/out")"
[ "$(wc -l <"$work/err")" -eq 1 ] &&
  grep -q "^scripts/run: no display: .*DISPLAY=$DISPLAY refuses the connection: " "$work/err" ||
  fail "run without the cookie: expected one line, got: $(cat "$work/err")"
[ -z "$(ls -A "$work/home")" ] || fail "run without the cookie started the program: $(ls -A "$work/home")"

"$source_dir/scripts/check-display" >"$work/out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "check with the cookie: exit status $status: $(cat "$work/out")"
[ ! -s "$work/out" ] || fail "check with the cookie said: $(cat "$work/out")"

[ "$failures" -eq 0 ] && echo "passed"
exit $((failures > 0))
