#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# A golden run: borvista-sim's output for a card and its actions against a reviewed file.
# The CPU and real time of a read are left out: they differ from run to run.
# Usage: check.sh TOOL EXPECTED ARGS...
tool=$1 expected=$2
shift 2
"$tool" "$@" 2>/dev/null | grep -v -e '"cpuMs"' -e '"realMs"' | diff -u "$expected" -
