#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# A pcscd whose access check (polkit) refuses the client: the private stack's pcscd with
# polkit left on finds no system bus behind its private /run and turns every client away.
# The command line's reader list and read, the watch and the PC/SC transport itself name
# the refusal and the polkit rule, not a missing pcscd. Exit status 77 where pcscd has no
# polkit check (Debian 12's) or the stack cannot run.
#   pcsc_refused.sh BORVISTA CORE_READ STACK_SH
set -uo pipefail
borvista=$1 core_read=$2 stack=$3
readonly kReader="Virtual PCD 00 00"
readonly kRule="org.debian.pcsc-lite.access_pcsc"
pcscd --help 2>&1 | grep -q -e --disable-polkit ||
  { echo "SKIP: this pcscd asks no polkit"; exit 77; }
export BORVISTA_PCSCD_POLKIT=1
unset DBUS_SYSTEM_BUS_ADDRESS
# shellcheck source=tests/pcsc/with_stack.sh
. "$(dirname "$0")/../pcsc/with_stack.sh"
# check NAME COMMAND...: the command's stderr names the refusal and the rule.
check() {
  local name=$1
  shift
  timeout 20 "$@" >"$dir/out" 2>"$dir/err" </dev/null
  grep -qF "$kRule" "$dir/err" && ! grep -q "installed and running" "$dir/err" ||
    fail "$name: $(cat "$dir/err")"
}
check --list-readers "$borvista" --list-readers
check --read "$borvista" --read --reader "$kReader"
check --watch "$borvista" --watch --reader "$kReader"
QT_QPA_PLATFORM=offscreen timeout 20 "$core_read" "$kReader" >"$dir/out" 2>"$dir/err"
grep -qF "PC/SC reader \"$kReader\": pcscd refuses this program" "$dir/err" &&
  grep -qF "$kRule" "$dir/err" || fail "the transport: $(cat "$dir/err")"
finish
