#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Debian package from the build and runs lintian on it: any error or warning
# fails (informational tags are shown). Skipped where lintian is not installed.
# Usage: lintian_test.sh BUILD_DIR
set -u
needs=lintian
. "$(dirname "$0")/build_package.sh"
lintian --display-info --fail-on error,warning "$deb" 2>/dev/null ||
  { echo "FAIL: lintian reports errors or warnings"; exit 1; }
echo "lintian: no errors or warnings on $(basename "$deb")"
