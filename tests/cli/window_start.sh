#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# How borvista starts: the command line loads neither Qt Widgets nor Qt Gui; only Qt's own
# options open the window, which then takes them; without a display, or with one that
# cannot be reached, it says to use --read; --help, --version and --list-readers say nothing
# of capabilities.
# No reader is reached: the serial device does not exist, the PC/SC socket is nowhere.
#   window_start.sh BORVISTA
set -uo pipefail
borvista=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export PCSCLITE_CSOCK_NAME=$dir/no-pcscd.comm
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Runs borvista with the dynamic loader's list of the files it loads; exit status in STATUS,
# the loaded libraries in LOADED, stderr in ERR.
run() {
  rm -f "$dir"/ld.*
  LD_DEBUG=files LD_DEBUG_OUTPUT=$dir/ld "$@" >"$dir/out" 2>"$dir/err"
  STATUS=$?
  LOADED=$(cat "$dir"/ld.* 2>/dev/null | grep -o 'file=[^ ]*' | sort -u)
  ERR=$(cat "$dir/err")
}

for args in "--help" "--version" "--list-readers" "--read --device $dir/no-such-tty" \
            "--read --device $dir/no-such-tty --format json"; do
  # shellcheck disable=SC2086
  run "$borvista" $args
  [[ $LOADED == *libQt6Core* ]] || fail "$args: the loader's list is empty ($STATUS)"
  [[ $LOADED != *libQt6Gui* && $LOADED != *libQt6Widgets* && $LOADED != *borvista-gui* ]] ||
    fail "$args loads the window's libraries: $(grep -e Gui -e Widgets <<<"$LOADED")"
  # Run as root (capabilities dropped at start), only a read of the port says so.
  case $args in --read*) ;; *) [[ $ERR != *"dropped them all"* ]] || fail "$args: \"$ERR\"" ;; esac
done

# Without a display: one line that points at --read, exit 2, and no window library.
run env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$borvista" -style fusion
[ "$STATUS" -eq 2 ] || fail "without a display: exit status $STATUS, not 2"
[ "$(grep -v 'dropped them all' <<<"$ERR")" = "borvista: no display to show the window on (DISPLAY is not set); use --read to read the card without one" ] ||
  fail "without a display: \"$ERR\""
[[ $LOADED != *libQt6Gui* ]] || fail "without a display, Qt Gui was loaded"
# A DISPLAY that names no X server: the same line in place of Qt's abort.
run env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:9731 "$borvista"
[ "$STATUS" -eq 2 ] || fail "an unreachable display: exit status $STATUS, not 2"
[ "$(grep -v 'dropped them all' <<<"$ERR")" = "borvista: no display to show the window on (Qt cannot reach it); use --read to read the card without one" ] ||
  fail "an unreachable display: \"$ERR\""

# Qt's own options reach the window: it starts (ended here by the time-out) with the
# style asked for, and right to left.
run env -u QT_QPA_PLATFORM timeout 5 "$borvista" -platform offscreen -style=fusion -reverse
[ "$STATUS" -eq 124 ] || fail "-platform offscreen -style=fusion -reverse: exit $STATUS ($ERR)"
[[ $LOADED == *libborvista-gui.so* && $LOADED == *libQt6Widgets* ]] ||
  fail "the window's library was not loaded"
[[ $ERR != *"Unknown option"* ]] || fail "Qt's options refused: $ERR"

# A Qt option without its value is bad usage on the command line.
run "$borvista" -style
[ "$STATUS" -eq 2 ] || fail "-style without a value: exit status $STATUS, not 2"

[ $failures -eq 0 ] && echo "PASS"
exit $((failures > 0))
