#!/usr/bin/env bash
# Draws the program icon (a magnifier over a chain link on a blue tile) at
# 256 px with ImageMagick and scales it to the sizes the desktop asks for.
# The PNGs are committed; run this only to change the picture.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
big=$(mktemp --suffix=.png)
trap 'rm -f "$big"' EXIT

convert -size 256x256 xc:none \
  -fill '#1f6fd1' -draw 'roundrectangle 8,8 247,247 44,44' \
  -fill none -stroke white -strokewidth 22 \
  -draw 'roundrectangle 40,96 132,160 32,32' \
  -draw 'roundrectangle 96,96 188,160 32,32' \
  -stroke '#ffd23f' -strokewidth 20 -draw 'circle 168,168 168,214' \
  -draw 'line 200,200 236,236' \
  "$big"

for size in 16 32 48; do
  convert "$big" -filter Lanczos -resize "${size}x${size}" -depth 8 "PNG32:$here/quorvel-$size.png"
done
