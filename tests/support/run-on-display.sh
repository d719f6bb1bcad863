#!/usr/bin/env bash
# Runs a command on a virtual X display of its own and in a session (process group) of its own,
# then ends whatever of that session is left and the display: nothing the command started can
# outlive the test or hold its output open.
# Usage: run-on-display.sh [--auth] COMMAND [ARGUMENT...]
# The display number is drawn from 1000 up (never 0, which a program without DISPLAY would open),
# and another is tried when the drawn one is taken. With --auth the display accepts only clients
# that hold its X authority cookie, which the command finds in the file XAUTHORITY names.
set -uo pipefail

work=$(mktemp -d)
xvfb=""
server_auth=()
if [ "${1:-}" = --auth ]; then
  shift
  cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  # The server takes every cookie of its file, whatever display the entry names.
  xauth -q -f "$work/server" add :0 . "$cookie" 2>/dev/null
  server_auth=(-auth "$work/server")
fi
cleanup() {
  [ -n "${session:-}" ] && kill -KILL -- "-$session" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 20); do
  number=$((1000 + RANDOM % 30000))
  Xvfb ":$number" -displayfd 3 -screen 0 1280x1400x24 -nolisten tcp "${server_auth[@]}" 3>"$work/ready" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 200); do
    [ -s "$work/ready" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$work/ready" ] && break
  wait "$xvfb" 2>/dev/null
  xvfb=""
done
[ -n "$xvfb" ] || { echo "run-on-display: no virtual display started" >&2; exit 1; }

export DISPLAY=":$number"
if [ ${#server_auth[@]} -gt 0 ]; then
  xauth -q -f "$work/client" add "$DISPLAY" . "$cookie" 2>/dev/null
  export XAUTHORITY="$work/client"
fi
setsid "$@" &
session=$!
wait "$session"
exit $?
