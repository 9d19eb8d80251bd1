# SPDX-License-Identifier: GPL-2.0-or-later
# shellcheck shell=bash disable=SC2154 # $stack: the sourcing test's
# Sourced by the shell tests that run against the private PC/SC stack: starts it (stack.sh,
# in $stack) in a folder of its own, $dir, stopped and removed on exit, and sources its env
# (the program's XDG folders in $dir as well);
# gives fail and finish. Exit status 77 where the stack cannot run.
dir=$(mktemp -d)
stop_stack() {
  "$stack" stop "$dir"
  rm -rf "$dir"
}
trap stop_stack EXIT
"$stack" start "$dir" || exit $?
# shellcheck source=/dev/null
. "$dir/env"
# The program's settings and runtime notes: the stack's own, never the user's.
mkdir -p "$dir/xdg-config" "$dir/xdg-runtime"
chmod 700 "$dir/xdg-runtime"
export XDG_CONFIG_HOME=$dir/xdg-config XDG_RUNTIME_DIR=$dir/xdg-runtime
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# Ends the test: PASS when nothing failed.
finish() {
  [ $failures -eq 0 ] && echo "PASS"
  exit $((failures > 0))
}
