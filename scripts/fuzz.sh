#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the fuzz targets with clang's libFuzzer in build-fuzz/ and runs each for SECONDS
# (default 60) on its corpus in tests/fuzz/corpus/. A finding is written to
# build-fuzz/findings/; copy it into the target's corpus folder to keep it as a
# regression input. Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(decoders read card_image pcsc_read)

# libclang-rt-dev: the runtime of the release's default clang (14 on Debian 12, 19 on 13).
scripts/setup.sh clang libclang-rt-dev >/dev/null
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBORVISTA_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

mkdir -p build-fuzz/findings
for target in "${targets[@]}"; do
  work=build-fuzz/corpus/$target
  mkdir -p "$work"
  echo "fuzz_$target: ${seconds}s"
  QT_QPA_PLATFORM=offscreen build-fuzz/bin/fuzz_"$target" "$work" "tests/fuzz/corpus/$target" \
    -max_total_time="$seconds" -max_len=4096 -timeout=30 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/findings/"$target"- 2>&1 |
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==|SUMMARY|artifact_prefix|Test unit written)' || true
  if ls build-fuzz/findings/"$target"-* >/dev/null 2>&1; then
    echo "fuzz_$target: FINDING in build-fuzz/findings/" >&2
    exit 1
  fi
done
echo "fuzzing found nothing"
