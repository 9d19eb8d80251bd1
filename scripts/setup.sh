#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian 12 packages Borvista needs when they are missing, then configures
# and builds it in build/. Usage: scripts/setup.sh [extra packages...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make pkg-config dpkg-dev file qt6-base-dev libgtest-dev fonts-dejavu-core
          fonts-dejavu-extra libpcsclite-dev pcscd vsmartcard-vpcd libcap2-bin binutils
          qt6-translations-l10n lintian appstream desktop-file-utils libktoblzcheck1-dev
          python3-jsonschema "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBORVISTA_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)"
