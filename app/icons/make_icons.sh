#!/usr/bin/env bash
# The program icon: a magnifier over a chain link on a blue tile. quorvel.svg
# is the drawing; the PNGs are rendered from it with rsvg-convert
# (librsvg2-bin), except the 16 px one, which is drawn pixel by pixel below:
# scaled down, the picture's strokes fall between pixels and blur. The PNGs
# are committed; run this only to change the picture.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

for size in 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$here/quorvel.svg" -o "$here/quorvel-$size.png"
done

# 16 px: the same tile, two links of one-pixel rings and a smaller lens.
small=$(mktemp --suffix=.xpm)
trap 'rm -f "$small"' EXIT
cat >"$small" <<'XPM'
/* XPM */
static char *quorvel16[] = {
"16 16 4 1",
". c None",
"B c #1f6fd1",
"W c #ffffff",
"Y c #ffd23f",
".BBBBBBBBBBBBBB.",
"BBBBBBBBBBBBBBBB",
"BBBBBBBBBBBBBBBB",
"BBWWWWBBBBBBBBBB",
"BWBBBBWBBBBBBBBB",
"BWBBBBWBBBBBBBBB",
"BWBBBWWWWBBBBBBB",
"BBWWWWBBBWBBBBBB",
"BBBBWBBBBWYYYBBB",
"BBBBWBBBBYBBBYBB",
"BBBBBWWWWYBBBYBB",
"BBBBBBBBBYBBBYBB",
"BBBBBBBBBBYYYYBB",
"BBBBBBBBBBBBYYYB",
"BBBBBBBBBBBBBYYB",
".BBBBBBBBBBBBBB."};
XPM
convert "$small" -depth 8 "PNG32:$here/quorvel-16.png"
