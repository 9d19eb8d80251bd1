#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# borvista --watch through the private PC/SC stack (tests/pcsc/stack.sh): three cards put in
# and taken out one after another give three JSON lines, each the record borvista --read
# prints of that card, the third (the first card again) flagged; SIGTERM and SIGINT end the
# watch with exit status 0; an output that cannot be written ends it at once with 1 and the
# reason; pcscd going away ends it with 1 and says so.
# Exit status 77: the stack cannot run here.
#   pcsc_watch.sh BORVISTA STACK_SH CARDS_DIR
set -uo pipefail
borvista=$1 stack=$2 cards=$3
readonly kReader="Virtual PCD 00 00"
# shellcheck source=tests/pcsc/with_stack.sh
. "$(dirname "$0")/../pcsc/with_stack.sh"
watcher=
trap '[ -n "$watcher" ] && kill "$watcher" 2>/dev/null; stop_stack' EXIT

# Starts the watch in the background: its stdout in DIR/out, stderr in DIR/err.
start_watch() {
  "$borvista" --watch --reader "$kReader" "$@" >"$dir/out" 2>"$dir/err" &
  watcher=$!
}

# Waits up to 5 s until DIR/out holds $1 lines.
await_lines() {
  for _ in $(seq 500); do
    [ "$(wc -l <"$dir/out")" -ge "$1" ] && return 0
    sleep 0.01
  done
  fail "no record $1 after 5 s: $(cat "$dir/out" "$dir/err")"
  return 1
}

# Ends the watch with signal $1 and checks that it exits with $2.
end_watch() {
  [ -n "$1" ] && kill -"$1" "$watcher"
  wait "$watcher"
  local status=$?
  watcher=
  [ "$status" -eq "$2" ] || fail "${1:-exit}: status $status, not $2 ($(cat "$dir/err"))"
}

start_watch --format json
n=0
for card in typical newer typical; do
  n=$((n + 1))
  "$stack" card "$dir" "$cards/$card.json" || exit 1
  await_lines $n || break
  "$borvista" --read --reader "$kReader" --format json >"$dir/read.$n.json" 2>/dev/null
  "$stack" eject "$dir" || exit 1
done
end_watch TERM 0
python3 - "$dir" "$(dirname "$0")/../../app/report/read.schema.json" <<'PY' ||
  fail "the watch's JSON lines differ from --read"
import json, sys
lines = open(sys.argv[1] + "/out", encoding="utf-8").read().splitlines()
assert len(lines) == 3, lines
try:
    import jsonschema
    schema = json.load(open(sys.argv[2], encoding="utf-8"))
except ImportError:
    schema = None
for n, line in enumerate(lines, 1):
    record = json.loads(line)
    if schema:
        jsonschema.validate(record, schema)
    read = json.load(open(f"{sys.argv[1]}/read.{n}.json", encoding="utf-8"))
    assert record.pop("readBefore") == (n == 3), (n, line)
    # The time of each read is its own.
    record.pop("readAt", None), read.pop("readAt", None)
    assert record == read, (n, record, read)
PY
grep -qx "borvista: card 3 was read before, as card 1" "$dir/err" || fail "stderr: $(cat "$dir/err")"

# Ctrl+C while the card is still in; then pcscd going away.
start_watch
"$stack" card "$dir" "$cards/full-logs.json" || exit 1
await_lines 1
end_watch INT 0
[ "$(head -1 "$dir/out")" = "Karte 1" ] || fail "text: $(head -3 "$dir/out")"
# The card still in, the watch's output onto a full device: it ends by itself.
"$borvista" --watch --reader "$kReader" --format json >/dev/full 2>"$dir/err" &
watcher=$!
for _ in $(seq 1000); do
  kill -0 "$watcher" 2>/dev/null || break
  sleep 0.01
done
if kill -0 "$watcher" 2>/dev/null; then
  fail "a watch onto /dev/full still runs after 10 s"
  kill "$watcher"
fi
end_watch "" 1
grep -qx "borvista: card 1: cannot write stdout: No space left on device" "$dir/err" ||
  fail "watch onto /dev/full: $(cat "$dir/err")"
start_watch
await_lines 1
"$stack" stop-pcscd "$dir"
end_watch "" 1
grep -qx "borvista: PC/SC reader \"$kReader\": pcscd stopped: start it again (sudo systemctl start pcscd)" "$dir/err" ||
  fail "pcscd gone: $(cat "$dir/err")"

finish
