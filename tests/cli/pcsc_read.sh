#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# borvista --read through the private PC/SC stack (tests/pcsc/stack.sh) prints each sample
# card as borvista-sim --read prints it from the serial reader (all but the reader's name and
# the time of the read; the text too, with the bank beside each code), the card's answer to
# reset among it, in a contact reader and tapped on a contactless one (the reader's own
# answer to reset); an empty reader as the simulator's card that never answers, each with its
# own reason; a card's escape bytes show as their codes; a card that stops answering mid-read
# ends it with exit 1 and its reason at the exchange bound; "Virtual" alone names two readers
# and is bad usage; every line of --list-readers names its reader; without the service, exit
# 1 and what to install.
# Exit status 77: the stack cannot run here.
#   pcsc_read.sh BORVISTA BORVISTA_SIM STACK_SH CARDS_DIR
set -uo pipefail
borvista=$1 sim=$2 stack=$3 cards=$4
readonly kReader="Virtual PCD 00 00"
# shellcheck source=tests/pcsc/with_stack.sh
. "$(dirname "$0")/../pcsc/with_stack.sh"

# Runs the command; its stdout in OUT, stderr in ERR, exit status in STATUS.
run() {
  OUT=$("$@" 2>"$dir/stderr")
  STATUS=$?
  ERR=$(cat "$dir/stderr")
}

compare() {
  local card=$1 expected_status=$2
  run "$sim" "$cards/${card% (contactless)}.json" --read --format json
  local expected=$OUT
  run "$borvista" --read --reader "$kReader" --format json
  [ "$STATUS" -eq "$expected_status" ] || fail "$card: exit status $STATUS, not $expected_status ($ERR)"
  local differs
  differs=$(python3 -c '
import json, re, sys
a, b = (json.loads(t) for t in sys.argv[1:3])
# A contactless reader answers the reset itself (PC/SC: 3B 8n 80 01, historical bytes, TCK);
# a contact reader passes the card'"'"'s own.
if sys.argv[3].endswith("(contactless)"):
    if not re.fullmatch("3B8[0-9A-F]8001([0-9A-F]{2})+", b["answerToReset"] or ""):
        print("the reader'"'"'s answer to reset:", b["answerToReset"])
    del a["answerToReset"], b["answerToReset"]
for d in (a, b):
    del d["reader"], d["readAt"]
    if d["error"] is not None:
        d["error"] = "(a reason)"
if a != b:
    print(json.dumps(a, indent=1), json.dumps(b, indent=1))
' "$expected" "$OUT" "$card" 2>&1)
  [ -z "$differs" ] || fail "$card: PC/SC output differs: $differs"
}

# The text as well, which names the bank beside each bank code or what the code tells.
compare_text() {
  local card=$1
  run "$sim" "$cards/$card.json" --read
  local expected=$OUT
  run "$borvista" --read --reader "$kReader"
  [ "$OUT" = "$expected" ] || fail "$card: PC/SC text differs: \"$OUT\""
  [[ $OUT == *$'\n'"Börsen BLZ       "[0-9]*"  ("* ]] || fail "$card: no bank beside the code: \"$OUT\""
}

for card in typical full-logs empty-logs error-status newer chaining purchases-12 purchases-40; do
  "$stack" card "$dir" "$cards/$card.json" || exit 1
  compare "$card" 0
  [ "$card" = error-status ] || compare_text "$card"
  "$stack" card "$dir" "$cards/$card.json" --contactless || exit 1
  grep 'Card ATR:' "$dir/pcscd.log" | tail -1 | grep -q 'ATR: 3B 8. 80 01 ' ||
    fail "$card: pcscd saw no contactless answer to reset"
  compare "$card (contactless)" 0
done
# A card whose currency is ESC [ A and BEL: the terminal gets their codes, no control byte.
sed 's/45 55 52/1B 5B 07/' "$cards/typical.json" >"$dir/escape.json"
"$stack" card "$dir" "$dir/escape.json" || exit 1
run "$borvista" --read --reader "$kReader" --format text
[[ $OUT == *$'\n''Währung          \x1B[\x07/01'$'\n'* ]] || fail "escape card: \"$OUT\""
LC_ALL=C grep -q '[[:cntrl:]]' <<<"${OUT//$'\n'/}" && fail "escape card: a control byte in \"$OUT\""
"$stack" eject "$dir" || exit 1
compare no-card 1
[[ $ERR == "borvista: "* ]] || fail "no card: stderr \"$ERR\""

# The third command is never answered: PcscTransport::kExchangeBound, 15 s, after it.
"$stack" card "$dir" "$cards/typical.json" --stall-at 3 || exit 1
started=$(date +%s%N)
run timeout 60 "$borvista" --read --reader "$kReader"
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
[ "$STATUS" -eq 1 ] || fail "mute card: exit status $STATUS, not 1 ($ERR)"
[[ $ERR == *"borvista: PC/SC reader \"$kReader\": the card does not answer"* ]] ||
  fail "mute card: stderr \"$ERR\""
[ "$elapsed_ms" -ge 15000 ] && [ "$elapsed_ms" -lt 16000 ] ||
  fail "mute card: ended after $elapsed_ms ms, not at the 15 s bound"
"$stack" eject "$dir" || exit 1

# Through PC/SC as well the read loads neither Qt Widgets nor Qt Gui; the PDF of a read is one
# A4 page that shows the balance under its caption and the card's answer to reset.
"$stack" card "$dir" "$cards/typical.json" || exit 1
rm -f "$dir"/ld.*
LD_DEBUG=files LD_DEBUG_OUTPUT=$dir/ld "$borvista" --read --reader "$kReader" >/dev/null 2>&1
loaded=$(cat "$dir"/ld.*)
[[ $loaded == *libQt6Core* && $loaded != *libQt6Gui* && $loaded != *libQt6Widgets* ]] ||
  fail "the PC/SC read loads the window's libraries"
run "$borvista" --read --reader "$kReader" --format pdf --output "$dir/typical.pdf"
[ "$STATUS" -eq 0 ] || fail "pdf: exit status $STATUS ($ERR)"
[ -z "$OUT" ] || fail "pdf printed \"$OUT\""
info=$(pdfinfo "$dir/typical.pdf")
[[ $info == *"Pages:           1"* && $info == *"(A4)"* ]] || fail "pdf: $info"
text=$(pdftotext -layout "$dir/typical.pdf" -)
[[ $text == *Guthaben* && $text == *"12,34"* && $text == *"Leser Virtual PCD 00 00"* &&
   $text == *"ATR: 3B FF 18 00 FF 81 31 FE 45 65 63 11 06 40 02 50 00 10 27 30 02 16 05 00 06"* ]] ||
  fail "pdf text: $text"
# The spreadsheet (read back in tests/cli/outputs_test.py xlsx): a zip file, nothing printed.
run "$borvista" --read --reader "$kReader" --format xlsx --output "$dir/typical.xlsx"
[ "$STATUS" -eq 0 ] || fail "xlsx: exit status $STATUS ($ERR)"
[ -z "$OUT" ] || fail "xlsx printed \"$OUT\""
[ "$(head -c 2 "$dir/typical.xlsx")" = PK ] || fail "xlsx: no zip file"
# A bank code the directory does not hold: the page says what the code tells, wrapped whole.
"$stack" card "$dir" "$cards/full-logs.json" || exit 1
run "$borvista" --read --reader "$kReader" --format pdf --output "$dir/full-logs.pdf"
text=$(pdftotext "$dir/full-logs.pdf" - | tr '\n' ' ')
[[ $text == *"Börsen BLZ: 29010010 Bank: nicht im Verzeichnis"*"Bankengruppe: sonstige Kreditinstitute; Region: Bremen, Hamburg, Niedersachsen, Schleswig-Holstein"* ]] ||
  fail "pdf of an unknown bank: $text"
# Every word inside the page's right margin (15 mm of A4's 595 pt): a long line wraps.
widest=$(pdftotext -bbox "$dir/full-logs.pdf" - | sed -n 's/.*xMax="\([0-9.]*\)".*/\1/p' | sort -n | tail -1)
awk -v x="$widest" 'BEGIN { exit !(x <= 595 - 42) }' || fail "pdf: a word reaches $widest pt"
# The PDF of a failed read, from the empty reader, gives the reason.
run "$borvista" --read --reader "Virtual PCD 00 01" --format pdf --output "$dir/empty.pdf"
[ "$STATUS" -eq 1 ] || fail "pdf of the empty reader: exit status $STATUS ($ERR)"
text=$(pdftotext "$dir/empty.pdf" - | tr -s ' \n' '  ')
[[ $text == *"Ergebnis: I/O Fehler: keine Geldkarte gefunden"* &&
   $text == *"Grund: Keine Karte im Leser „Virtual PCD 00 01“"* &&
   $text == *"Meldung: $(sed -n 's/^borvista: //p' <<<"$ERR" | tail -n 1)"* ]] ||
  fail "pdf of a failed read: $text"
"$stack" eject "$dir" || exit 1

run "$borvista" --read --reader Virtual
[ "$STATUS" -eq 2 ] || fail "--reader Virtual: exit status $STATUS, not 2"
[[ $ERR == *'"Virtual PCD 00 00", "Virtual PCD 00 01"'* ]] || fail "--reader Virtual: \"$ERR\""
[ -z "$OUT" ] || fail "--reader Virtual printed \"$OUT\""

"$stack" card "$dir" "$cards/typical.json" || exit 1
run "$borvista" --list-readers
[ "$STATUS" -eq 0 ] || fail "--list-readers: exit status $STATUS"
[[ $OUT == "Com1"* &&
   $OUT == *$'\n'"$kReader"$'\t'"card in reader"$'\n'"Virtual PCD 00 01"$'\t'"no card" ]] ||
  fail "--list-readers: \"$OUT\""
listing=$OUT
while IFS= read -r line; do
  case $line in Com*|/dev/*) continue ;; esac  # a serial reader: no device to open here
  run "$borvista" --read --reader "$line" --format json
  [ "$STATUS" -ne 2 ] || fail "--reader \"$line\" (a line of --list-readers) refused: $ERR"
done <<<"$listing"

# No service: a socket path where no pcscd listens.
PCSCLITE_CSOCK_NAME=$dir/no-pcscd.comm run "$borvista" --read --reader "$kReader"
[ "$STATUS" -eq 1 ] || fail "no service: exit status $STATUS, not 1"
# (its last line: run as root, the program first says it dropped its capabilities)
[ "${ERR##*$'\n'}" = "borvista: no PC/SC service: is pcscd installed and running? sudo apt install pcscd libccid" ] ||
  fail "no service: \"$ERR\""
PCSCLITE_CSOCK_NAME=$dir/no-pcscd.comm run "$borvista" --list-readers
# (each COM port with "no such port" where the machine has none)
[[ $STATUS -eq 0 && $OUT == "Com1"*$'\n'"Com2"* && $ERR == *"sudo apt install pcscd libccid" ]] ||
  fail "--list-readers without the service: $STATUS \"$OUT\" \"$ERR\""

finish
