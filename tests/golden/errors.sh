#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# borvista-sim's answer to what it cannot do: one line on standard error, exit status 2.
# Usage: errors.sh TOOL CARD
tool=$1 card=$2
bad=$(mktemp) huge=$(mktemp) keyed=$(mktemp)
trap 'rm -f "$bad" "$huge" "$keyed"' EXIT
printf '{"atr": "3B", "files": {}, "colour": "red"}' > "$bad"
# A value of 500,000 characters and a key with escape bytes: quoted short and shown as codes.
printf '{"atr": "3B", "files": {}, "port": "%s"}' "$(head -c 500000 /dev/zero | tr '\0' x)" > "$huge"
printf '{"atr": "3B", "files": {}, "co\\u001b]0;x\\u0007lour": 1}' > "$keyed"
failures=0
prefix=
expect() {
  message=$1
  shift
  err=$($prefix "$tool" "$@" 2>&1 >/dev/null)
  status=$?
  lines=$(printf '%s\n' "$err" | grep -vc 'QStandardPaths')
  if [ "$status" -ne 2 ] || [ "$lines" -ne 1 ] || [ "${#err}" -gt 400 ] ||
     printf '%s' "$err" | LC_ALL=C grep -q '[[:cntrl:]]' ||
     ! printf '%s' "$err" | grep -qF -- "$message"; then
    echo "FAIL: $* -> status $status, stderr: $err"
    failures=$((failures + 1))
  fi
}
expect "cannot read card image /nonexistent.json" /nonexistent.json --dump
expect '"colour" is not a card-image key' "$bad" --dump
expect '"port" must be a whole number from 1 to 4: "xxxxxxxxxx' "$huge" --dump
expect '"co\x1B]0;x\x07lour" is not a card-image key: 1' "$keyed" --dump
expect 'card image: larger than 1024 KiB' /dev/zero --read
expect 'unknown option "--fast"' "$card" --fast
expect 'unknown action "dance"' "$card" --do read,dance --dump
expect '"next": no further card file' "$card" --do next --dump
expect 'usage: borvista-sim' --dump
expect '--format goes with --read' "$card" --format json
expect '--format xlsx needs --output FILE' "$card" --read --format xlsx
expect '--output goes with --read --format xlsx' "$card" --read --output x.xlsx
prefix="env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM"
expect 'no display to show the window on' "$card" --do read
expect 'no display to show the window on' "$card" --time-startup
[ "$failures" -eq 0 ] && echo "borvista-sim errors: all 12 cases pass"
exit "$failures"
