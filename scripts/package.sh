#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds Borvista and its Debian package for the release this machine runs, and prints the
# package's path: install it with `sudo apt install ./build/borvista_*.deb pcscd libccid`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --run dpkg-dev file
rm -f build/borvista_*.deb
(cd build && cpack -G DEB >/dev/null)
ls build/borvista_*.deb
