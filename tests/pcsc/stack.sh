#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# A private PC/SC stack for the tests: Debian's pcscd in the foreground, with a configuration
# folder that names only vsmartcard's virtual reader (vpcd), and the simulated GeldKarte
# (borvista-vicc) in that reader. Everything lives in DIR; nothing of a system pcscd is
# touched, and only the processes started here are ever stopped.
#
#   stack.sh start DIR               pcscd with vpcd's two readers, "Virtual PCD 00 00" and
#                                    "Virtual PCD 00 01"; writes DIR/env (source it: it sets
#                                    PCSCLITE_CSOCK_NAME and BORVISTA_VPCD_PORT)
#   stack.sh card DIR CARD.json [borvista-vicc options]
#                                    puts the virtual card into "Virtual PCD 00 00" and waits
#                                    until pcscd has powered it
#   stack.sh eject DIR               takes the card out (stops borvista-vicc) and waits
#   stack.sh stop-pcscd DIR          stops pcscd alone (the card, if any, then sees EOF)
#   stack.sh stop DIR                stops the card and pcscd
#
# pcscd runs in a mount namespace of its own: DIR/run is its /run (so its socket and pid file
# are DIR/run/pcscd/...), and an empty folder hides the USB reader drivers, so a reader
# plugged into this machine never appears. Exit status 77: the stack cannot run here (pcscd
# or vpcd not installed, or no right to a private mount namespace).
# BORVISTA_BIN_DIR: where borvista-vicc and borvista-pcsc-wait are (default: build/bin).
set -euo pipefail
# Debian installs pcscd in /usr/sbin, which an ordinary user's PATH leaves out.
PATH=$PATH:/usr/sbin:/sbin

readonly kUnavailable=77
readonly kVpcdDriver=/usr/lib/pcsc/drivers/serial/libifdvpcd.so
readonly kCardReader="Virtual PCD 00 00"
readonly kPatienceMs=3000
bin_dir=${BORVISTA_BIN_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/build/bin}

die() {
  echo "stack.sh: $2" >&2
  exit "$1"
}

running() {
  [ -r "/proc/$1/stat" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null
}

# A process we recorded in DIR/NAME.pid, still running and still the program we started.
recorded_pid() {
  local file=$1/$2.pid pid
  [ -f "$file" ] || return 1
  pid=$(cat "$file")
  running "$pid" && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- "$3" &&
    echo "$pid"
}

# Stops one recorded process: TERM, then KILL after two seconds.
stop_recorded() {
  local pid
  if pid=$(recorded_pid "$1" "$2" "$3"); then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 200); do
      recorded_pid "$1" "$2" "$3" >/dev/null || break
      sleep 0.01
    done
    if recorded_pid "$1" "$2" "$3" >/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$1/$2.pid"
}

# True when a TCP socket listens on the port (IPv4 or IPv6), from the kernel's tables.
listening() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v port="$hex" '$4 == "0A" && $2 ~ (":" port "$") { found = 1 } END { exit !found }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

start() {
  local dir=$1
  command -v pcscd >/dev/null || die $kUnavailable "pcscd is not installed"
  [ -e "$kVpcdDriver" ] || die $kUnavailable "vsmartcard-vpcd is not installed"
  [ -x "$bin_dir/borvista-vicc" ] || die 1 "no borvista-vicc in $bin_dir"
  local namespace=(unshare --mount --propagation private)
  [ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --mount --propagation private)
  "${namespace[@]}" true 2>/dev/null || die $kUnavailable "no private mount namespace allowed"

  mkdir -p "$dir/conf" "$dir/run" "$dir/no-usb-drivers"
  # What a pcscd of this stack left behind when it was killed would stop the next one.
  rm -rf "$dir/run/pcscd"
  cp "$kVpcdDriver" "$dir/libifdvpcd.so"
  # vpcd listens on the port and the next one (its two slots); the lock keeps stacks that
  # start at the same time from choosing the same pair.
  exec 9>"${TMPDIR:-/tmp}/borvista-pcsc-stack.$(id -u).lock"
  flock 9
  local port=35971
  while listening $port || listening $((port + 1)); do port=$((port + 2)); done
  cat >"$dir/conf/vpcd" <<CONF
FRIENDLYNAME "Virtual PCD"
DEVICENAME   /dev/null:$port
LIBPATH      $dir/libifdvpcd.so
CHANNELID    $port
CONF
  # A pcscd that asks polkit about each client (Debian 13's) would find no system bus behind
  # the private /run and refuse every one: this stack's clients are the tests' own.
  # BORVISTA_PCSCD_POLKIT=1 leaves the check on: a pcscd that refuses every client.
  local no_polkit=
  pcscd --help 2>&1 | grep -q -e --disable-polkit && [ "${BORVISTA_PCSCD_POLKIT:-0}" != 1 ] &&
    no_polkit=--disable-polkit
  # shellcheck disable=SC2016 # $1 and $2 are the inner shell's: the stack's folder, the option
  "${namespace[@]}" sh -c 'mount --bind "$1/run" /run &&
    mount --bind "$1/no-usb-drivers" /usr/lib/pcsc/drivers &&
    exec pcscd --foreground --config "$1/conf" --debug --apdu $2' sh "$dir" "$no_polkit" \
    >"$dir/pcscd.log" 2>&1 </dev/null 9>&- &
  local pid=$!
  echo $pid >"$dir/pcscd.pid"
  # Until it has exec'd, the process is still a copy of this script: ask only whether it runs.
  for _ in $(seq 300); do
    [ -S "$dir/run/pcscd/pcscd.comm" ] && listening $((port + 1)) && break
    running $pid || break
    sleep 0.01
  done
  flock -u 9
  [ -S "$dir/run/pcscd/pcscd.comm" ] || die 1 "pcscd did not start (see $dir/pcscd.log)"
  cat >"$dir/env" <<ENV
export PCSCLITE_CSOCK_NAME=$dir/run/pcscd/pcscd.comm
export BORVISTA_VPCD_PORT=$port
ENV
}

eject() {
  # shellcheck source=/dev/null
  . "$1/env"
  stop_recorded "$1" vicc borvista-vicc
  "$bin_dir/borvista-pcsc-wait" "$kCardReader" absent $kPatienceMs
}

card() {
  local dir=$1 image=$2
  shift 2
  # A card still counts as present until pcscd's next presence poll: wait for the old one to
  # be gone, or vpcd is still holding its dead connection when the new one comes.
  eject "$dir"
  "$bin_dir/borvista-vicc" "$image" --port "$BORVISTA_VPCD_PORT" "$@" \
    >>"$dir/vicc.log" 2>&1 </dev/null &
  echo $! >"$dir/vicc.pid"
  "$bin_dir/borvista-pcsc-wait" "$kCardReader" present $kPatienceMs
}

[ $# -ge 2 ] || die 2 "usage: stack.sh start|card|eject|stop-pcscd|stop DIR [CARD.json [options]]"
command=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
shift 2
case $command in
  start) start "$dir" ;;
  card) card "$dir" "$@" ;;
  eject) eject "$dir" ;;
  stop-pcscd) stop_recorded "$dir" pcscd pcscd ;;
  stop)
    stop_recorded "$dir" vicc borvista-vicc
    stop_recorded "$dir" pcscd pcscd
    ;;
  *) die 2 "unknown command $command" ;;
esac
