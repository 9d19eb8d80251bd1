#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds Borvista and its Debian package for the release this machine runs, in a build folder
# of its own (build-package/, so a developer's build/ keeps its tests), and prints the
# package's path: install it with `sudo apt install ./borvista_*.deb pcscd libccid`.
set -euo pipefail
cd "$(dirname "$0")/.."
BORVISTA_BUILD=build-package scripts/setup.sh --run dpkg-dev file
rm -f borvista_*.deb
cpack -G DEB --config build-package/CPackConfig.cmake -B build-package/cpack >/dev/null
mv build-package/cpack/borvista_*.deb .
ls borvista_*.deb
