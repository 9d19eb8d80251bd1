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
         ./usr/lib/borvista/libborvista-gui.so \
         ./usr/share/applications/borvista.desktop \
         ./usr/share/metainfo/org.example.borvista.metainfo.xml \
         ./usr/share/icons/hicolor/32x32/apps/borvista.xpm ./usr/share/icons/hicolor/32x32/apps/borvista.png \
         ./usr/share/icons/hicolor/256x256/apps/borvista.png ./usr/share/man/man1/borvista.1.gz \
         ./usr/share/doc/borvista/copyright ./usr/share/doc/borvista/changelog.gz \
         ./usr/bin/borvista-sim ./usr/share/man/man1/borvista-sim.1.gz \
         ./usr/share/borvista/cards/typical.json ./usr/share/borvista/read.schema.json; do
  printf '%s\n' "$files" | grep -qx "$f" || { echo "FAIL: $f missing"; failures=$((failures + 1)); }
done
if printf '%s\n' "$files" | grep -q -e borvista-vicc -e _test -e scale_icon -e '/include/'; then
  echo "FAIL: the package carries what it must not"; failures=$((failures + 1))
fi
# The maintainer scripts are the debconf question's alone: ld.so never searches the private
# library folder, so there is nothing to run ldconfig for.
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -v -e '^\./$' -e md5sums -e '/control$' | sort | tr '\n' ' ')
[ "$control" = "./config ./postinst ./postrm ./templates " ] ||
  { echo "FAIL: maintainer scripts: $control"; failures=$((failures + 1)); }
if dpkg-deb -I "$deb" postinst postrm | grep -q ldconfig; then
  echo "FAIL: a maintainer script runs ldconfig"; failures=$((failures + 1))
fi
depends=$(dpkg-deb -f "$deb" Depends)
# libaqbanking-data brings the bank-code directory the bank names come from; libxlsxwriter
# writes the spreadsheet (libxlsxwriter4 on Debian 12, libxlsxwriter8 on Debian 13).
for d in libqt6widgets6 libqt6gui6 libqt6core6 libc6 libstdc++6 qt6-qpa-plugins fonts-dejavu-extra \
         debconf libcap2-bin libaqbanking-data 'libxlsxwriter[0-9]'; do
  printf '%s' "$depends" | grep -q "$d" || { echo "FAIL: Depends lacks $d: $depends"; failures=$((failures + 1)); }
done
for field in "Recommends: pcscd" "Suggests: libccid, pcsc-tools"; do
  dpkg-deb -f "$deb" "${field%%:*}" | grep -qx "${field#*: }" ||
    { echo "FAIL: no \"$field\""; failures=$((failures + 1)); }
done
# Built hardened: BIND_NOW (full RELRO), the stack protector and fortified calls in each,
# the window's library among them.
dpkg-deb -x "$deb" "$out/tree"
hardened="usr/bin/borvista usr/lib/borvista/libborvista-gui.so usr/lib/borvista/libzapio.so.1.0.0
          usr/lib/borvista/zapio-status"
[ "${BORVISTA_HARDENED:-0}" = 1 ] || { echo "not a hardened build: hardening not checked"; hardened=; }
for f in $hardened; do
  symbols=$(readelf --dyn-syms -W "$out/tree/$f")
  readelf -d "$out/tree/$f" | grep -q 'FLAGS.*BIND_NOW' &&
    readelf -lW "$out/tree/$f" | grep -q GNU_RELRO &&
    printf '%s' "$symbols" | grep -q ' __stack_chk_fail' &&
    printf '%s' "$symbols" | grep -q ' __[a-z]*_chk@' ||
    { echo "FAIL: $f is not built hardened"; failures=$((failures + 1)); }
done
# One version: the package's, the program's --version, the man page's and AppStream's.
version=$(dpkg-deb -f "$deb" Version)
[ "$(QT_QPA_PLATFORM=offscreen "$build/bin/borvista" --version 2>/dev/null)" = "borvista $version" ] &&
  zcat "$out/tree/usr/share/man/man1/borvista.1.gz" | grep -m1 "^\.TH" | grep -qF "\"Borvista $version\"" &&
  grep -qF "<release version=\"$version\"" \
    "$out/tree/usr/share/metainfo/org.example.borvista.metainfo.xml" ||
  { echo "FAIL: --version, man page and AppStream do not all say $version"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] && echo "package $(basename "$deb"): files and Depends as expected"
exit "$failures"
