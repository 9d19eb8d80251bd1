#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the build into a temporary prefix and checks one installed file with a
# freedesktop validator: any error or warning fails. Skipped where the validator is not
# installed. Usage: validate_test.sh BUILD_DIR FILE VALIDATOR [ARG...]
set -u
build=$1 file=$2
shift 2
command -v "$1" >/dev/null || { echo "SKIP: $1 is not installed"; exit 77; }
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: install"; exit 1; }
report=$("$@" "$prefix/$file" 2>&1)
status=$?
printf '%s\n' "$report"
if [ "$status" -ne 0 ] || printf '%s' "$report" | grep -qi -e error -e warning; then
  echo "FAIL: $1 on $file"
  exit 1
fi
