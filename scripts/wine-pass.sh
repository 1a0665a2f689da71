#!/usr/bin/env bash
# The Windows pass, after ./setup.sh --windows: the core, command-line and window-rule tests
# of the mingw build under Wine, the platform tests again under a Chinese locale, the native
# window on an Xvfb display of this run's own (screenshots in build/mingw/tests/app/win32/),
# trelvik.exe against sockets and files on the Linux side, then the window's layout again at
# 120 and 144 DPI. The Wine server and Xvfb are stopped however this ends.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/wine-env.sh

trap 'wine_stop; xvfb_stop' EXIT
began=$SECONDS
wine_start
echo "wine: prefix and server ready in $((SECONDS - began)) s"

# Wine itself now and then crashes a test process as it ends (seen once in a fresh prefix,
# after the test body had finished); a test that fails under Wine runs once more, and its first
# failure stays in the log.
retry=(--repeat until-pass:2)
ctest --preset mingw "${retry[@]}"
echo "wine: the platform and command-line tests again, with the ANSI code page 936"
LC_ALL=zh_CN.UTF-8 ctest --preset mingw -L "platform|cli" "${retry[@]}"
echo "wine: the native window, on an X display of its own, with the ANSI code page 936"
wine_window_setup
# At 96 DPI whatever an earlier run left; the layout once more at 120 and 144 DPI, where the
# base unit rounds otherwise against the CJK glyphs; back to 96 however this ends.
trap 'wine_dpi 96; wine_stop; xvfb_stop' EXIT
wine_dpi 96
xvfb_start -screen 0 1280x800x24
# Not through the preset: it clears DISPLAY for the tests that must run without one.
LC_ALL=zh_CN.UTF-8 ctest --test-dir build/mingw -L window --output-on-failure --timeout 120 \
  "${retry[@]}"
python3 scripts/wine-e2e.py build/mingw/bin/trelvik.exe
for dpi in 120 144; do
  echo "wine: the native window's layout at $dpi DPI"
  wine_dpi "$dpi"
  LC_ALL=zh_CN.UTF-8 ctest --test-dir build/mingw -L window --output-on-failure --timeout 120 \
    -R 'Layout\.|JsonEdit' "${retry[@]}"
done
echo "wine: pass done in $((SECONDS - began)) s"
