#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The first borvista --read of a new user, without a reader option, through the private PC/SC
# stack (tests/pcsc/stack.sh), as an ordinary user on machines whose COM1 is there (a pty in
# place of /dev/ttyS0), missing, or not the user's to open: the card in the PC/SC reader is
# read; with no card, cards in two readers, without pcscd, each failure names the next step;
# the reader kept from the window's Setup is the one read. After a card stopped answering,
# the next read says it is still busy; SIGINT and SIGTERM end a read and a watch at once
# during such an exchange.
# Every run of borvista here is in a mount namespace where /dev/ttyS0 is a pty or nothing,
# and without root and every capability: no read reaches this machine's serial port.
# Exit status 77: the stack or the namespaces cannot run here.
#   pcsc_first_read.sh BORVISTA STACK_SH CARDS_DIR
set -uo pipefail
borvista=$1 stack=$2 cards=$3
bin_dir=${BORVISTA_BIN_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build/bin}
readonly kReader="Virtual PCD 00 00" kOther="Virtual PCD 00 01"
# The pty goes in place of the machine's own node: a root without one (a build root whose /dev
# has no serial devices) has no place for it.
[ -e /dev/ttyS0 ] || { echo "SKIP: no /dev/ttyS0 to put a pty in place of"; exit 77; }
# shellcheck source=tests/pcsc/with_stack.sh
. "$(dirname "$0")/../pcsc/with_stack.sh"
holder= second= background=
cleanup() {
  for pid in $holder $second $background; do kill "$pid" 2>/dev/null; done
  stop_stack
}
trap cleanup EXIT

if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null || { echo "SKIP: no setpriv"; exit 77; }
  namespace=(unshare --mount --propagation private)
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all
           --bounding-set=-all --)
  user=nobody
  in_user_namespace=false
else
  namespace=(unshare --user --map-root-user --mount --propagation private)
  as_user=(setpriv --inh-caps=-all --bounding-set=-all --)
  user=$(id -un)
  in_user_namespace=true
fi
"${namespace[@]}" true 2>/dev/null || { echo "SKIP: no private mount namespace"; exit 77; }

# The user reaches the stack's socket; the user's own settings and runtime folders.
chmod 755 "$dir" "$dir/run" "$dir/run/pcscd"
home=$dir/home
mkdir -p "$home/config" "$home/runtime" "$dir/nodev"
chmod 700 "$home/runtime"
touch "$dir/nodev/null"
chown -R "$user" "$home"

# A pty for the COM1 that is there: its master held open by a process of our own.
python3 -c 'import os, pty, sys, time
master, slave = pty.openpty()
print(os.ttyname(slave), flush=True)
time.sleep(3600)' >"$dir/pty" &
holder=$!
for _ in $(seq 100); do [ -s "$dir/pty" ] && break; sleep 0.01; done
pty=$(cat "$dir/pty")
[ -c "$pty" ] || { echo "FAIL: no pty"; exit 1; }

# The machine of $1 (present: COM1 a pty; absent: no /dev/ttyS0; unreadable: COM1 a pty the
# user may not open) in a namespace of its own, the rest of the arguments run there as the
# user: one process from start to end (each step execs the next).
# shellcheck disable=SC2016 # the inner shell's variables
readonly kMachine='machine=$1 pty=$2 nodev=$3
shift 3
case $machine in
  absent) mount --bind /dev/null "$nodev/null" && mount --bind "$nodev" /dev ;;
  *) mount --bind "$pty" /dev/ttyS0 ;;
esac || exit 99
exec "$@"'
machine() {
  case $1 in
    present) chmod 666 "$pty" ;;
    unreadable) chmod 600 "$pty" ;;
  esac
  MACHINE=("${namespace[@]}" sh -c "$kMachine" sh "$1" "$pty" "$dir/nodev"
           env XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/runtime" "${as_user[@]}")
}

# Runs borvista's command line on machine $1; stdout in OUT, stderr in ERR, status in STATUS.
on() {
  machine "$1"
  shift
  OUT=$("${MACHINE[@]}" "$@" 2>"$dir/stderr")
  STATUS=$?
  ERR=$(cat "$dir/stderr")
}

readonly kNextStep="; borvista --list-readers names the readers, and --reader NAME reads one"
"$stack" card "$dir" "$cards/typical.json" || exit 1
for machine in present absent unreadable; do
  on $machine "$borvista" --read
  [ "$STATUS" -eq 0 ] || fail "$machine: exit status $STATUS ($ERR)"
  [[ $OUT == *"Kartennummer     0012345678"* ]] || fail "$machine: read \"$OUT\""
done

"$stack" eject "$dir" || exit 1
on absent "$borvista" --read
[ "$STATUS" -eq 1 ] && [ -z "$OUT" ] || fail "no card: status $STATUS, \"$OUT\""
[ "$ERR" = "borvista: no card found: no PC/SC reader holds a card, and COM1 gave \"/dev/ttyS0: No such file or directory\"$kNextStep" ] ||
  fail "no card, no COM1: \"$ERR\""
# JSON's error and the spreadsheet's reason are the line stderr gives, not COM1's alone.
on absent "$borvista" --read --format json
[ "$(printf '%s' "$OUT" | python3 -c 'import json, sys; print(json.load(sys.stdin)["error"])')" = "${ERR#borvista: }" ] ||
  fail "no card, JSON's error: \"$OUT\" against \"$ERR\""
on absent "$borvista" --read --format xlsx --output "$home/karte.xlsx"
[ "$("${BORVISTA_PYTHON:-python3}" -c 'import openpyxl, sys
sheet = openpyxl.load_workbook(sys.argv[1])["Karte"]
print(next(row[1] for row in sheet.iter_rows(values_only=True) if row[0] == "Grund"))' "$home/karte.xlsx")" = "${ERR#borvista: }" ] ||
  fail "no card, the spreadsheet's reason against \"$ERR\""
# A port not the user's needs the run as root: in the user namespace of an ordinary user's run
# the build's files and the pty belong to no user mapped there, so the program (rightly) loads
# no port-access library and the port's refusal is not the one a user outside dialout meets.
if ! $in_user_namespace; then
  on unreadable "$borvista" --read
  [ "$ERR" = "borvista: no card found: no PC/SC reader holds a card, and COM1 gave \"/dev/ttyS0: Permission denied\"$kNextStep" ] ||
    fail "no card, COM1 not the user's: \"$ERR\""
  # The port chosen: the group advice.
  on unreadable "$borvista" --read --reader com1
  [ "$ERR" = "borvista: /dev/ttyS0: Permission denied — is your user in the group dialout?" ] ||
    fail "COM1 chosen, not the user's: \"$ERR\""
fi
PCSCLITE_CSOCK_NAME=$dir/no-pcscd.comm on absent "$borvista" --read
[[ $STATUS -eq 1 && $ERR == "borvista: no card found: no PC/SC service (is pcscd installed and running? sudo apt install pcscd libccid), and COM1 gave "*"$kNextStep" ]] ||
  fail "without pcscd: $STATUS \"$ERR\""

# Cards in both readers: the lines that read each.
"$stack" card "$dir" "$cards/typical.json" || exit 1
"$bin_dir/borvista-vicc" "$cards/newer.json" \
  --port $((BORVISTA_VPCD_PORT + 1)) >>"$dir/vicc.log" 2>&1 </dev/null &
second=$!
"$bin_dir/borvista-pcsc-wait" "$kOther" present 3000 || fail "no second card"
on present "$borvista" --read --format json
[ "$STATUS" -eq 2 ] && [ -z "$OUT" ] || fail "two cards: status $STATUS, \"$OUT\""
[ "$ERR" = "borvista: cards are in several PC/SC readers; say which one to read:
  borvista --read --format json --reader \"$kReader\"
  borvista --read --format json --reader \"$kOther\"" ] || fail "two cards: \"$ERR\""
kill $second
wait $second 2>/dev/null
second=

# The reader kept from the window is read; its failure names the reader with the card.
mkdir -p "$home/config/borvista"
printf '[General]\nreader=%s\n' "$kOther" >"$home/config/borvista/borvista.conf"
chown -R "$user" "$home/config"
"$bin_dir/borvista-pcsc-wait" "$kOther" absent 3000 || fail "second card stays"
on present "$borvista" --read
[[ $STATUS -eq 1 && $ERR == "borvista: PC/SC reader \"$kOther\": no card: put the GeldKarte in the reader; a card is in the PC/SC reader \"$kReader\": read it with --reader \"$kReader\"" ]] ||
  fail "the kept reader: $STATUS \"$ERR\""
rm "$home/config/borvista/borvista.conf"

# Starts borvista's command line on a machine with COM1 in the background (stdout in
# DIR/bg.out, stderr in DIR/bg.err); waits until it has run $1 seconds.
start_bg() {
  local seconds=$1
  shift
  machine present
  "${MACHINE[@]}" "$@" >"$dir/bg.out" 2>"$dir/bg.err" &
  background=$!
  sleep "$seconds"
}
# Signal $1 to the background run; its exit status in STATUS and how many ms it took to end
# in MS.
end_bg() {
  local started
  started=$(date +%s%N)
  kill -"$1" "$background"
  wait "$background"
  STATUS=$?
  MS=$((($(date +%s%N) - started) / 1000000))
  background=
}

# A card that stops answering at the third command: a signal ends the read at once, with the
# status of a program ended by it and nothing on stdout, and the next read says the card is
# still busy, until it is taken out and put in again. Each end is well before the 15 s the
# exchange may take (the 200 ms it takes here are scripts/bench.py's to time).
"$stack" card "$dir" "$cards/typical.json" --stall-at 3 || exit 1
for signal in INT TERM; do
  start_bg 1.5 "$borvista" --read --reader "$kReader"
  end_bg $signal
  expected=$((128 + $(kill -l $signal)))
  [ "$STATUS" -eq $expected ] || fail "$signal during the stall: status $STATUS, not $expected"
  [ "$MS" -lt 2000 ] || fail "$signal during the stall: ended after $MS ms"
  [ ! -s "$dir/bg.out" ] || fail "$signal during the stall printed \"$(cat "$dir/bg.out")\""
done
on present "$borvista" --read --reader "$kReader"
[ "$ERR" = "borvista: PC/SC reader \"$kReader\": the card is still busy with the last command: take it out and put it in again" ] ||
  fail "after the stall: \"$ERR\""
"$stack" card "$dir" "$cards/typical.json" || exit 1
on present "$borvista" --read --reader "$kReader"
[ "$STATUS" -eq 0 ] || fail "put in again: status $STATUS ($ERR)"

# The same in a watch: Ctrl+C during the stall ends it at once, with 0.
"$stack" card "$dir" "$cards/typical.json" --stall-at 3 || exit 1
start_bg 1.5 "$borvista" --watch --reader "$kReader"
end_bg INT
[ "$STATUS" -eq 0 ] || fail "watch, INT during the stall: status $STATUS ($(cat "$dir/bg.err"))"
[ "$MS" -lt 2000 ] || fail "watch, INT during the stall: ended after $MS ms"
finish
