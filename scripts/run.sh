#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Sets up and builds Borvista, then starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --run
exec build/bin/borvista "$@"
