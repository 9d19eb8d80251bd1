#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# borvista-sim's answer to what it cannot do: one line on standard error, exit status 2.
# Usage: errors.sh TOOL CARD
tool=$1 card=$2
bad=$(mktemp)
trap 'rm -f "$bad"' EXIT
printf '{"atr": "3B", "files": {}, "colour": "red"}' > "$bad"
failures=0
prefix=
expect() {
  message=$1
  shift
  err=$($prefix "$tool" "$@" 2>&1 >/dev/null)
  status=$?
  lines=$(printf '%s\n' "$err" | grep -vc 'QStandardPaths')
  if [ "$status" -ne 2 ] || [ "$lines" -ne 1 ] || ! printf '%s' "$err" | grep -qF -- "$message"; then
    echo "FAIL: $* -> status $status, stderr: $err"
    failures=$((failures + 1))
  fi
}
expect "cannot read card image /nonexistent.json" /nonexistent.json --dump
expect '"colour" is not a card-image key' "$bad" --dump
expect 'unknown option "--fast"' "$card" --fast
expect 'unknown action "dance"' "$card" --do read,dance --dump
expect '"next": no further card file' "$card" --do next --dump
expect 'usage: borvista-sim' --dump
expect '--format goes with --read' "$card" --format json
prefix="env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM"
expect 'no display to show the window on' "$card" --do read
expect 'no display to show the window on' "$card" --time-startup
[ "$failures" -eq 0 ] && echo "borvista-sim errors: all 9 cases pass"
exit "$failures"
