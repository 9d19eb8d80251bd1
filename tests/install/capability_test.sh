#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the built package into a root folder of the test's own (dpkg --root; the
# maintainer scripts run outside a chroot, with DPKG_ROOT) and a debconf database of its
# own, and checks that the administrator's answer alone gives the status-register helper
# its capability: none by default, cap_sys_rawio+ep with the answer yes and again after a
# reinstall, none after the answer changes to no and dpkg-reconfigure; with a
# dpkg-statoverride on the helper none after yes, and none after no. Needs root to set a
# file capability; skipped without it.
# Usage: capability_test.sh BUILD_DIR
set -u
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: needs root to set a file capability"
  exit 77
fi
needs="dpkg getcap setcap debconf-set-selections dpkg-reconfigure"
. "$(dirname "$0")/build_package.sh"
root=$out/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" \
         "$root/var/log" "$root/etc" "$root/var/cache/debconf"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# debconf reads its configuration, and keeps its answers, below DPKG_ROOT too.
cat > "$root/etc/debconf.conf" <<END
Config: configdb
Templates: templatedb

Name: configdb
Driver: File
Filename: /var/cache/debconf/config.dat

Name: templatedb
Driver: File
Mode: 644
Filename: /var/cache/debconf/templates.dat
END
export DEBIAN_FRONTEND=noninteractive
helper=$root/usr/lib/borvista/zapio-status
failures=0

install_package() {
  dpkg --root="$root" --log="$root/var/log/dpkg.log" --force-script-chrootless \
       --force-depends -i "$deb" >"$out/dpkg.out" 2>&1 ||
    { cat "$out/dpkg.out"; echo "FAIL: dpkg -i"; exit 1; }
}
answer() {
  echo "borvista borvista/modem-status-check boolean $1" | DPKG_ROOT=$root debconf-set-selections
}
# expect WHEN CAPABILITIES: what getcap shows on the helper after WHEN.
expect() {
  shown=$(getcap "$helper" | sed 's/^[^ ]* //')
  [ "$shown" = "$2" ] || { echo "FAIL: $1: the helper has '$shown', not '$2'"; failures=$((failures + 1)); }
}

install_package
expect "the first install, not asked" ""
answer true
install_package
expect "a reinstall after the answer yes" "cap_sys_rawio=ep"
install_package
expect "a second reinstall" "cap_sys_rawio=ep"
reconfigure() {
  DPKG_ROOT=$root DPKG_ADMINDIR=$root/var/lib/dpkg dpkg-reconfigure -f noninteractive borvista \
    >"$out/reconfigure.out" 2>&1 ||
    { cat "$out/reconfigure.out"; echo "FAIL: dpkg-reconfigure"; failures=$((failures + 1)); }
}
answer false
reconfigure
expect "dpkg-reconfigure after the answer no" ""
# An override on the helper decides, as the real dpkg-statoverride lists it below the root:
# yes then gives nothing and says so; no takes away a capability given by hand.
dpkg-statoverride --admindir "$root/var/lib/dpkg" --add root root 0755 /usr/lib/borvista/zapio-status
answer true
install_package
expect "a reinstall after the answer yes, with a dpkg-statoverride" ""
grep -q "dpkg-statoverride .* decides who may run" "$out/dpkg.out" ||
  { cat "$out/dpkg.out"; echo "FAIL: the override is not named"; failures=$((failures + 1)); }
setcap cap_sys_rawio+ep "$helper"
answer false
reconfigure
expect "dpkg-reconfigure after the answer no, with a dpkg-statoverride" ""
[ "$failures" -eq 0 ] && echo "the helper's capability follows the debconf answer"
exit "$failures"
