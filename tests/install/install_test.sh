#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the build into a temporary prefix and starts the installed program (offscreen):
# it must map libzapio.so.1 from that prefix's private library directory, and from nowhere
# else; the status-register helper lies beside it, and both the program and the library
# name that directory, not the build tree's. Usage: install_test.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd) pid=
prefix=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: install"; exit 1; }
for f in bin/borvista share/applications/borvista.desktop \
         share/metainfo/org.example.borvista.metainfo.xml share/icons/hicolor/32x32/apps/borvista.xpm \
         share/icons/hicolor/32x32/apps/borvista.png share/icons/hicolor/64x64/apps/borvista.png \
         share/icons/hicolor/128x128/apps/borvista.png share/icons/hicolor/256x256/apps/borvista.png \
         share/man/man1/borvista.1.gz share/doc/borvista/copyright share/doc/borvista/changelog.gz \
         bin/borvista-sim share/man/man1/borvista-sim.1.gz share/borvista/cards/no-card.json; do
  [ -e "$prefix/$f" ] || { echo "FAIL: $f not installed"; exit 1; }
done
libs=$(find "$prefix" -name 'libzapio.so*' | sed "s|$prefix/||" | sort | tr '\n' ' ')
case "$libs" in
  "lib/borvista/libzapio.so lib/borvista/libzapio.so.1 lib/borvista/libzapio.so.1.0.0 "|\
  "lib/"*"/borvista/libzapio.so lib/"*"/borvista/libzapio.so.1 lib/"*"/borvista/libzapio.so.1.0.0 ") ;;
  *) echo "FAIL: libzapio installed as: $libs"; exit 1 ;;
esac
libdir=$(dirname "$(find "$prefix" -name libzapio.so.1)")
[ -x "$libdir/zapio-status" ] || { echo "FAIL: zapio-status not installed beside libzapio"; exit 1; }
[ -f "$libdir/libborvista-gui.so" ] || { echo "FAIL: the window's library is not beside libzapio"; exit 1; }
for f in "$prefix/bin/borvista" "$libdir/libzapio.so.1.0.0"; do
  dirs=$(strings -a "$f" | grep -x -e "$libdir" -e "$build/bin" -e "$(cd "$build" && pwd)/bin")
  [ "$dirs" = "$libdir" ] || { echo "FAIL: $f names '$dirs', not $libdir alone"; exit 1; }
done
# The simulator and its sample cards, for trying the program without a reader.
[ "$(QT_QPA_PLATFORM=offscreen "$prefix/bin/borvista-sim" "$prefix/share/borvista/cards/typical.json" \
      --read --format json 2>/dev/null | grep -c '"title": "Borvista 1.01"')" = 1 ] ||
  { echo "FAIL: the installed borvista-sim does not read the installed typical card"; exit 1; }
# A relative prefix is taken from the folder the install runs in, and written in full.
mkdir "$prefix/here"
(cd "$prefix/here" && cmake --install "$build" --prefix ../relative >/dev/null) ||
  { echo "FAIL: install with a relative prefix"; exit 1; }
relative=$(dirname "$(find "$prefix/relative" -name libzapio.so.1)")
for f in "$prefix/relative/bin/borvista" "$relative/libzapio.so.1.0.0"; do
  strings -a "$f" | grep -qx "$relative" ||
    { echo "FAIL: $f does not name $relative"; exit 1; }
done

cd /tmp
QT_QPA_PLATFORM=offscreen "$prefix/bin/borvista" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 50); do
  mapped=$(grep -o '/[^ ]*libzapio[^ ]*' "/proc/$pid/maps" 2>/dev/null | sort -u)
  [ -n "$mapped" ] && break
  sleep 0.1
done
case "$mapped" in
  "$prefix"/lib/*borvista/libzapio.so.1.0.0)
    echo "installed program maps $mapped" ;;
  *) echo "FAIL: installed program maps libzapio from '${mapped:-nowhere}'"; exit 1 ;;
esac
