#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes docs/main-window.png: the main window after a read of the typical sample card,
# from borvista-sim in a virtual X display. Needs Xvfb and ImageMagick
# (apt-get install xvfb imagemagick; openbox for a scale factor) and a build (scripts/setup.sh).
# Usage: scripts/screenshot.sh [SCALE [FILE]]: at another QT_SCALE_FACTOR (1.25, 1.5, 2),
# the whole screen with both windows in their frames (needs openbox), into FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
scale=${1:-1}
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
wm=
trap 'kill "$sim" $wm "$xvfb" 2>/dev/null || true' EXIT
sleep 1
if [ "$scale" = 1 ]; then
  DISPLAY=$display build/bin/borvista-sim sim/cards/typical.json --do read 2>/dev/null &
  sim=$!
  sleep 4  # the read takes about 1.6 s on the line
  DISPLAY=$display import -window "Borvista 1.01" docs/main-window.png
  echo "wrote docs/main-window.png"
else
  out=${2:-/tmp/borvista-scale-$scale.png}
  DISPLAY=$display openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
  DISPLAY=$display QT_SCALE_FACTOR=$scale build/bin/borvista-sim sim/cards/typical.json \
    --do read,info 2>/dev/null &
  sim=$!
  sleep 4
  DISPLAY=$display import -window root "$out"
  echo "wrote $out"
fi
