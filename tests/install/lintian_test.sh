#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Debian package from the build and runs lintian on it: any error or warning
# fails (informational tags are shown). Skipped where lintian is not installed.
# Usage: lintian_test.sh BUILD_DIR
set -u
needs=lintian
. "$(dirname "$0")/build_package.sh"
tags=$(lintian --display-info --fail-on error,warning "$deb" 2>/dev/null) ||
  { printf '%s\n' "$tags"; echo "FAIL: lintian reports errors or warnings"; exit 1; }
printf '%s\n' "$tags"
# Hardening tags are only informational, but what ships must have none.
if [ "${BORVISTA_HARDENED:-0}" = 1 ] && printf '%s\n' "$tags" | grep -q hardening-; then
  echo "FAIL: lintian reports missing hardening"; exit 1
fi
echo "lintian: no errors or warnings on $(basename "$deb")"
