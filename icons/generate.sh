#!/bin/sh
# Regenerates the application icons from icons/mark.svg (the product mark).
# Needs rsvg-convert, ImageMagick's convert and png2icns (scripts/install-deps).
set -eu
cd "$(dirname "$0")"
png() { rsvg-convert -w "$1" -h "$1" mark.svg -o "$2"; }
png 512 icon.png
png 32 32x32.png
png 128 128x128.png
png 256 128x128@2x.png
tmp=$(mktemp -d)
for s in 16 24 32 48 64 256; do png $s "$tmp/$s.png"; done
# 32-bit images (RGBA) in the .ico
convert "$tmp/16.png" "$tmp/24.png" "$tmp/32.png" "$tmp/48.png" "$tmp/64.png" "$tmp/256.png" \
  -define icon:format=png32 icon.ico
for s in 16 32 48 128 256 512; do png $s "$tmp/icns_$s.png"; done
png2icns icon.icns "$tmp/icns_16.png" "$tmp/icns_32.png" "$tmp/icns_48.png" "$tmp/icns_128.png" \
  "$tmp/icns_256.png" "$tmp/icns_512.png" >/dev/null
rm -rf "$tmp"
