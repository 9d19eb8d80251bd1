#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian 12 or 13 packages Borvista needs when they are missing, then configures
# and builds it in build/ (or $BORVISTA_BUILD). Usage: scripts/setup.sh [--run] [extra packages...]
# --run: only what building and running the program needs, without the tests and with
# warnings left as warnings (a user's build must not fail on a newer compiler's warning);
# otherwise the developer's build: the tests, their tools, warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

# zlib1g-dev, libminizip-dev: Debian 13's xlsxwriter.pc requires them, and its
# libxlsxwriter-dev does not bring them.
packages=(cmake g++ make pkg-config qt6-base-dev libpcsclite-dev pcscd fonts-dejavu-core
          fonts-dejavu-extra qt6-translations-l10n libaqbanking-data libxlsxwriter-dev
          zlib1g-dev libminizip-dev)
configuration=(-DBORVISTA_WERROR=OFF -DBUILD_TESTING=OFF)
if [ "${1:-}" = --run ]; then
  shift
else
  # adwaita-qt6: the keyboard tests run in GNOME's Adwaita styles too. python3-openpyxl,
  # libreoffice-calc-nogui and locales (its de_DE source): the spreadsheets read back. xvfb,
  # openbox, dbus, at-spi2-core and python3-pyatspi: what a screen reader hears, through AT-SPI.
  packages+=(dpkg-dev file libgtest-dev vsmartcard-vpcd libcap2-bin binutils lintian appstream
             desktop-file-utils adwaita-qt6 poppler-utils time python3-jsonschema libchipcard-tools
             scdaemon python3-openpyxl libreoffice-calc-nogui locales xvfb openbox dbus
             at-spi2-core python3-pyatspi)
  configuration=(-DBORVISTA_WERROR=ON -DBUILD_TESTING=ON)
fi
packages+=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "setup: packages missing and no sudo; as root run:" \
           "apt-get install --no-install-recommends ${missing[*]}" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

build=${BORVISTA_BUILD:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configuration[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
