# SPDX-License-Identifier: GPL-2.0-or-later
# Sourced by the package tests: builds the Debian package from the build folder $1 into a
# temporary folder and sets $deb. Skips the test (exit 77) where a tool is missing: those
# CPack's Debian generator runs, and those the caller names in $needs.
for tool in dpkg-deb dpkg-shlibdeps file $needs; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
build=$(cd "$1" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$out" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null 2>&1) ||
  { echo "FAIL: cpack"; exit 1; }
deb=$(ls "$out"/*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "FAIL: no package"; exit 1; }
