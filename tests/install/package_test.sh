#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Debian package from the build and checks its files, its dependencies and its
# maintainer scripts.
# Usage: package_test.sh BUILD_DIR
set -u
needs=""
. "$(dirname "$0")/build_package.sh"
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
failures=0
for f in ./usr/bin/borvista ./usr/lib/borvista/libzapio.so.1.0.0 ./usr/lib/borvista/libzapio.so \
         ./usr/share/applications/borvista.desktop \
         ./usr/share/metainfo/org.example.borvista.metainfo.xml \
         ./usr/share/icons/hicolor/32x32/apps/borvista.xpm ./usr/share/icons/hicolor/32x32/apps/borvista.png \
         ./usr/share/icons/hicolor/256x256/apps/borvista.png ./usr/share/man/man1/borvista.1.gz \
         ./usr/share/doc/borvista/copyright ./usr/share/doc/borvista/changelog.gz \
         ./usr/share/borvista/read.schema.json; do
  printf '%s\n' "$files" | grep -qx "$f" || { echo "FAIL: $f missing"; failures=$((failures + 1)); }
done
if printf '%s\n' "$files" | grep -q -e borvista-sim -e _test -e scale_icon -e '/include/'; then
  echo "FAIL: the package carries what it must not"; failures=$((failures + 1))
fi
# ld.so never searches the private library folder: nothing to run ldconfig for.
if dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -q -e postinst -e postrm; then
  echo "FAIL: the package has maintainer scripts"; failures=$((failures + 1))
fi
depends=$(dpkg-deb -f "$deb" Depends)
# libktoblzcheck1v5 brings the bank data file the bank names come from.
for d in libqt6widgets6 libqt6gui6 libqt6core6 libc6 libstdc++6 qt6-qpa-plugins fonts-dejavu-extra \
         libktoblzcheck1v5; do
  printf '%s' "$depends" | grep -q "$d" || { echo "FAIL: Depends lacks $d: $depends"; failures=$((failures + 1)); }
done
for field in "Recommends: pcscd" "Suggests: libccid, pcsc-tools"; do
  dpkg-deb -f "$deb" "${field%%:*}" | grep -qx "${field#*: }" ||
    { echo "FAIL: no \"$field\""; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ] && echo "package $(basename "$deb"): files and Depends as expected"
exit "$failures"
