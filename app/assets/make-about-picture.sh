#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes about.bmp, the About window's picture, from a photograph that Debian ships in the
# package mate-backgrounds (GPL-2+, see README.md in this folder): the right part of the
# picture, cut to portrait format, scaled to 308 x 375 and reduced to 256 colours in an
# 8-bit BMP with a colour table.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_photo=/usr/share/backgrounds/mate/nature/YellowFlower.jpg
if [ ! -r "$source_photo" ]; then
  echo "needs $source_photo: apt-get install mate-backgrounds imagemagick" >&2
  exit 1
fi
convert "$source_photo" -crop 1314x1600+1246+0 +repage -resize 308x375! \
  -dither FloydSteinberg -colors 256 -type Palette -compress None BMP3:"$here/about.bmp"
identify "$here/about.bmp"
