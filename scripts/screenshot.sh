#!/usr/bin/env bash
# Makes docs/main-window.png: the main window after a read of the typical sample card,
# from borvista-sim in a virtual X display. Needs Xvfb and ImageMagick
# (apt-get install xvfb imagemagick) and a build (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$sim" "$xvfb" 2>/dev/null || true' EXIT
sleep 1
DISPLAY=$display build/bin/borvista-sim sim/cards/typical.json --do read 2>/dev/null &
sim=$!
sleep 4  # the read takes about 1.6 s on the line
DISPLAY=$display import -window "Borvista 1.01" docs/main-window.png
echo "wrote docs/main-window.png"
