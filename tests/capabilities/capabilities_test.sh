#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# A copy of the program given a harmless file capability (cap_net_bind_service), started by
# an ordinary user with QT_PLUGIN_PATH naming a plugin of the user's: the plugin runs, and
# holds no capability; the program says once where the capability belongs. Needs root (to
# set the capability and become nobody); skipped without it.
# The copies load the window's library from their own folder (their private library folder
# rewritten by SET_LIBDIR, FIELD_SIZE bytes), so that the build may lie where nobody cannot
# reach, as a root's clone under /root does.
# Usage: capabilities_test.sh PROGRAM PLUGIN SET_LIBDIR FIELD_SIZE
set -u
program=$1
plugin=$2
set_libdir=$3
field_size=$4
if [ "$(id -u)" != 0 ] || ! command -v setcap >/dev/null || ! command -v setpriv >/dev/null; then
  echo "SKIP: needs root, setcap and setpriv"
  exit 77
fi
dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
pid=
chmod 755 "$dir"
mkdir -p "$dir/plugins/generic"
cp "$plugin" "$dir/plugins/generic/"
cp "$(dirname "$program")/libborvista-gui.so" "$dir/"
# copy_program NAME: the program as $dir/NAME, its private library folder $dir.
copy_program() {
  cp "$program" "$dir/$1" &&
    perl "$set_libdir" "$field_size" "$(dirname "$program")" "$dir" "$dir/$1" ||
    { echo "FAIL: the copy $1 of the program"; exit 1; }
}
copy_program borvista
cp /bin/cat "$dir/cat"
setcap cap_net_bind_service+ep "$dir/borvista" && setcap cap_net_bind_service+ep "$dir/cat" ||
  { echo "FAIL: setcap"; exit 1; }
as_user="setpriv --reuid=nobody --regid=nogroup --clear-groups --"
zero=0000000000000000

# Without the drop, a program started this way holds the capability: the test can see it.
granted=$($as_user "$dir/cat" /proc/self/status | sed -n 's/^CapEff:[[:space:]]*//p')
if [ "$granted" = "$zero" ]; then
  echo "SKIP: file capabilities do not take effect here"
  exit 77
fi

# start_program CAPREPORT_FILE STDERR_FILE [PROGRAM]: the program, offscreen, with the plugin.
start_program() {
  touch "$1" && chown nobody "$1"
  $as_user env QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$dir/plugins" \
      QT_QPA_GENERIC_PLUGINS=capreport CAPREPORT_FILE="$1" "${3:-$dir/borvista}" 2>"$2" &
  pid=$!
  for _ in $(seq 100); do
    [ -s "$1" ] && break
    sleep 0.1
  done
  sleep 0.2
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

failures=0
start_program "$dir/report" "$dir/stderr"
[ -s "$dir/report" ] || { echo "FAIL: the plugin never ran"; cat "$dir/stderr"; exit 1; }
for set in CapInh CapPrm CapEff CapAmb; do
  value=$(sed -n "s/^$set:[[:space:]]*//p" "$dir/report")
  [ "$value" = "$zero" ] || { echo "FAIL: the plugin runs with $set $value"; failures=$((failures + 1)); }
done
bounding=$(sed -n 's/^CapBnd:[[:space:]]*//p' "$dir/report")
[ "$bounding" != "$zero" ] || { echo "FAIL: the bounding set was dropped"; failures=$((failures + 1)); }
notes=$(grep -c "cap_sys_rawio on .*/zapio-status only" "$dir/stderr")
[ "$notes" = 1 ] || { echo "FAIL: said $notes times where the capability belongs"; cat "$dir/stderr"; failures=$((failures + 1)); }

# Without a capability the program has nothing to say about one.
copy_program plain
start_program "$dir/plain-report" "$dir/plain-stderr" "$dir/plain"
if grep -q cap_sys_rawio "$dir/plain-stderr"; then
  echo "FAIL: a program without capabilities speaks of them"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "the plugin ran with no capability (the copy was granted CapEff $granted)"
exit "$failures"
