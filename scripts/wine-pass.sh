#!/usr/bin/env bash
# The Windows pass, after ./setup.sh --windows: the core, command-line and window-rule tests
# of the mingw build under Wine, the platform tests again under a Chinese locale, then
# trelvik.exe against sockets and files on the Linux side. The Wine server is stopped however
# this ends.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source scripts/wine-env.sh

trap wine_stop EXIT
began=$SECONDS
wine_start
echo "wine: prefix and server ready in $((SECONDS - began)) s"

ctest --preset mingw
echo "wine: the platform and command-line tests again, with the ANSI code page 936"
LC_ALL=zh_CN.UTF-8 ctest --preset mingw -L "platform|cli"
python3 scripts/wine-e2e.py build/mingw/bin/trelvik.exe
echo "wine: pass done in $((SECONDS - began)) s"
