#!/usr/bin/env bash
# Renders the icon's PNG sizes from its SVG source (needs rsvg-convert, package librsvg2-bin).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --output "trelvik-$size.png" trelvik.svg
done
