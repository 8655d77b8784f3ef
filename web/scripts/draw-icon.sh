#!/bin/sh
# Draws the 512 px application icon (opaque 8-bit RGB, as the About tab and
# the asset set expect it): a cyan lens ring around a red record dot on the
# app's navy background, with an amber tally light.
set -eu
out=${1:-"$(dirname "$0")/../src/assets/app-icon.png"}
convert -size 512x512 gradient:'#13304f-#0a1626' \
  -fill none -stroke '#22d3ee' -strokewidth 30 -draw 'circle 256,268 256,100' \
  -stroke none -fill '#ef4444' -draw 'circle 256,268 256,176' \
  -fill '#ffffff' -draw 'circle 226,238 226,222' \
  -fill '#f5b944' -draw 'circle 418,94 418,66' \
  -alpha off -define png:color-type=2 -depth 8 -strip "PNG24:$out"
