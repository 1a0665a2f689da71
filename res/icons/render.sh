#!/usr/bin/env bash
# Renders the icon's PNG sizes and the Windows icon from the SVG source.
# Needs rsvg-convert (librsvg2-bin), convert (imagemagick) and icotool (icoutils).
# trelvik.ico: 16, 24, 32 and 48 px at 4 and 8 bits per pixel (palettes of 15 and 255 colours,
# the last entry left for the transparent mask), the same sizes and 256 px at 32 bits (the
# 256 px one stored as PNG, as Windows expects at that size).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --output "trelvik-$size.png" trelvik.svg
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
images=()
for bits in 4 8; do
  colours=$(((1 << bits) - 1))
  for size in 16 24 32 48; do
    out=$work/trelvik-$size-$bits.png
    # A palette image has no partial transparency: each pixel is either drawn or masked.
    convert "trelvik-$size.png" -channel A -threshold 50% +channel -dither None \
      -colors "$colours" "PNG8:$out"
    images+=(--bit-depth="$bits" "$out")
  done
done
for size in 16 24 32 48; do images+=(--bit-depth=32 "trelvik-$size.png"); done
icotool --create --output=trelvik.ico "${images[@]}" --raw=trelvik-256.png
