#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The performance notes' count of blocks in a read of the full-logs card against the blocks
# borvista-sim writes in that read. Usage: doc_figures_test.sh TOOL CARD NOTES
set -u
tool=$1 card=$2 readme=$3
# T=1 blocks among the written strings: NAD 00 and at least PCB, LEN and LRC (the
# power-up's single characters are no blocks).
written=$("$tool" "$card" --do read --dump 2>/dev/null |
          sed -n '/"written": \[/,/\]/p' | grep -cE '^ *"00[0-9A-F]{6,}",?$')
stated=$(tr '\n' ' ' <"$readme" | grep -oE 'purchases: [0-9]+ blocks' | grep -oE '[0-9]+')
if [ -z "$stated" ] || [ "$stated" != "$written" ]; then
  echo "FAIL: docs/performance.md says '${stated:-no figure}' blocks, borvista-sim writes $written"
  exit 1
fi
echo "docs/performance.md and borvista-sim agree: $written blocks"
