#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Puts the licence's SPDX line at the top of every source file in git that lacks it (after
# a "#!" line), in the file's comment syntax; running it again changes nothing. With
# --check it changes nothing, lists the files that lack the line and fails if there are
# any. Usage: scripts/spdx.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
id="SPDX-License-Identifier: GPL-2.0-or-later"
check=false
[ "${1:-}" = --check ] && check=true
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git checkout: no file list to check"
  exit 77
fi

# Code, build files and scripts; data (card images, corpus, pictures, texts) has no licence
# comment of its own.
sources() {
  git ls-files -- '*.c' '*.h' '*.cpp' '*.sh' '*.py' '*.cmake' '*CMakeLists.txt' .ci/run
}

spdx_line() {
  case "$1" in
    *.c | *.h | *.cpp) echo "// $id" ;;
    *) echo "# $id" ;;
  esac
}

missing=()
while IFS= read -r file; do
  head -n 3 "$file" | grep -q "SPDX-License-Identifier:" && continue
  if $check; then
    missing+=("$file")
  elif head -n 1 "$file" | grep -q '^#!'; then
    sed -i "1a $(spdx_line "$file")" "$file"
  else
    sed -i "1i $(spdx_line "$file")" "$file"
  fi
done < <(sources)

if [ ${#missing[@]} -gt 0 ]; then
  echo "without the line \"$id\":"
  printf '  %s\n' "${missing[@]}"
  exit 1
fi
