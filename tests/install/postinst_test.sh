#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs the package's postinst as dpkg would on configure, outside any installation: under a
# root folder of the test's own (DPKG_ROOT) with a debconf database of its own, and with
# setcap and dpkg-statoverride stand-ins on PATH that write down what they were asked. For
# each debconf answer, with and without a dpkg-statoverride on the helper: what reaches
# setcap and what the administrator is told. Needs no root. Skipped without debconf.
# Usage: postinst_test.sh DEBIAN_DIR
set -u
debian=$(cd "$1" && pwd)
for tool in debconf-set-selections perl; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -e /usr/share/debconf/confmodule ] || { echo "SKIP: debconf is not installed"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
helper=/usr/lib/borvista/zapio-status
override="root dialout 750 $helper"
mkdir -p "$dir/bin"
# The stand-ins: setcap fails when asked to; dpkg-statoverride lists $OVERRIDE for the
# helper alone.
cat > "$dir/bin/setcap" <<'END'
#!/bin/sh
echo "setcap $*" >> "$CALLS"
exit "${SETCAP_STATUS:-0}"
END
cat > "$dir/bin/dpkg-statoverride" <<END
#!/bin/sh
[ "\$*" = "--list $helper" ] && [ -n "\${OVERRIDE:-}" ] || exit 1
echo "\$OVERRIDE"
END
chmod +x "$dir/bin/setcap" "$dir/bin/dpkg-statoverride"
export DEBIAN_FRONTEND=noninteractive
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# check NAME ANSWER OVERRIDE SETCAP_STATUS CALLS SAYS...: configures with ANSWER (true, false
# or - for none given), the override OVERRIDE (empty: none) and setcap exiting with
# SETCAP_STATUS; setcap must have been called exactly as CALLS (empty: not at all), and the
# standard error must hold each SAYS (an empty one: nothing at all).
check() {
  name=$1 answer=$2
  root=$dir/root
  rm -rf "$root" && mkdir -p "$root/etc" "$root/var/cache/debconf" "$root/scripts"
  printf '%s\n' "Config: configdb" "Templates: templatedb" "" \
    "Name: configdb" "Driver: File" "Filename: /var/cache/debconf/config.dat" "" \
    "Name: templatedb" "Driver: File" "Filename: /var/cache/debconf/templates.dat" \
    > "$root/etc/debconf.conf"
  # Named as dpkg names them, so debconf finds the templates and the config script beside it.
  for script in postinst config templates; do
    cp "$debian/$script" "$root/scripts/borvista.$script"
    chmod 755 "$root/scripts/borvista.$script"
  done
  [ "$answer" = - ] ||
    echo "borvista borvista/modem-status-check boolean $answer" |
      DPKG_ROOT=$root debconf-set-selections
  : > "$root/calls"
  DPKG_ROOT=$root CALLS=$root/calls OVERRIDE=$3 SETCAP_STATUS=$4 PATH="$dir/bin:$PATH" \
    sh "$root/scripts/borvista.postinst" configure "" >"$root/out" 2>"$root/err" ||
    fail "$name: postinst exited $?: $(cat "$root/err")"
  [ "$(cat "$root/calls")" = "$5" ] || fail "$name: setcap got '$(cat "$root/calls")', not '$5'"
  shift 5
  for says in "$@"; do
    if [ -z "$says" ]; then
      [ ! -s "$root/err" ] || fail "$name: said '$(cat "$root/err")'"
    elif ! grep -qF -- "$says" "$root/err"; then
      fail "$name: did not say '$says' but '$(cat "$root/err")'"
    fi
  done
}

target=$dir/root$helper
check "never asked" - "" 0 "setcap -r $target" ""
check "yes" true "" 0 "setcap cap_sys_rawio+ep $target" ""
check "no" false "" 0 "setcap -r $target" ""
check "yes but setcap fails" true "" 1 "setcap cap_sys_rawio+ep $target" \
  "borvista: setcap failed; the modem-status check stays off"
check "yes with an override" true "$override" 0 "" \
  "borvista: the dpkg-statoverride \"$override\" decides who may run $helper" \
  "cap_sys_rawio is not given" "setcap cap_sys_rawio+ep $helper"
check "no with an override" false "$override" 0 "setcap -r $target" \
  "borvista: the dpkg-statoverride \"$override\" decides who may run $helper"
if grep -q "not given" "$dir/root/err"; then
  fail "no with an override: says the capability is not given, as if asked for"
fi
[ "$failures" -eq 0 ] && echo "postinst: the answer and the override reach setcap as meant"
exit "$failures"
