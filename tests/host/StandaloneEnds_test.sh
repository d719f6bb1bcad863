#!/usr/bin/env bash
# The standalone program with its window and page on the display in DISPLAY (run-on-display.sh),
# killed with SIGKILL, and in a second run ended with SIGTERM: two seconds later none of its
# processes (the page program, WebKit's processes) is left. The program runs in a session of its
# own, so everything it started is found and ended whatever happens.
# Arguments: the built standalone program.
set -uo pipefail
program=$1
work=$(mktemp -d)
failures=0
session=""

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

end_session() {
  if [ -n "$session" ]; then
    kill -KILL -- "-$session" 2>/dev/null
    wait "$session" 2>/dev/null
  fi
  session=""
}
trap 'end_session; rm -rf "$work"' EXIT

# The processes of the session that have not ended, as "pid command" lines, from /proc: the fields
# after the command's closing bracket are the state, parent, group and session.
running_in_session() {
  local stat rest
  for stat in /proc/[0-9]*/stat; do
    rest=$(cat "$stat" 2>/dev/null) || continue
    read -r state _ _ sid _ <<<"${rest##*) }"
    [ "$sid" = "$1" ] && [ "$state" != Z ] && [ "$state" != X ] && echo "$(basename "$(dirname "$stat")") $(cat "$(dirname "$stat")/comm" 2>/dev/null)"
  done
}

for signal in KILL TERM; do
  home="$work/$signal"
  mkdir -p "$home"
  log="$home/.config/Orvelant/Orvelant Vimra/Log.txt"
  HOME=$home setsid "$program" >/dev/null 2>&1 &
  session=$!
  for _ in $(seq 600); do
    grep -q "page ready" "$log" 2>/dev/null && break
    sleep 0.1
  done
  if ! grep -q "page ready" "$log" 2>/dev/null; then
    fail "SIG$signal: the page never reported ready: $(tail -5 "$log" 2>/dev/null)"
    end_session
    continue
  fi
  before=$(running_in_session "$session")
  echo "$before" | grep -q "vimra-page-view" || fail "SIG$signal: no page program running: $before"
  echo "$before" | grep -q "WebKitWebProces" || fail "SIG$signal: no WebKit web process running: $before"

  kill "-$signal" "$session"
  sleep 2
  left=$(running_in_session "$session")
  [ -z "$left" ] || fail "SIG$signal: still running 2 s later: $left"
  end_session
done

[ "$failures" -eq 0 ] && echo "passed"
exit $((failures > 0))
