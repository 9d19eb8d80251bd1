#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The README's "Version X.Y.Z." against borvista --version: one version number for the
# program. Usage: readme_version_test.sh BORVISTA README
set -u
version=$("$1" --version) || exit 1
version=${version#borvista }
if ! grep -q "^Version $(printf '%s' "$version" | sed 's/\./\\./g')\." "$2"; then
  echo "FAIL: $2 says \"$(grep -o '^Version [0-9.]*[0-9]' "$2")\", borvista --version $version"
  exit 1
fi
echo "README and borvista --version agree: $version"
