# Sourced by the Wine scripts: a 32-bit Wine prefix inside the mingw build folder, kept quiet,
# with one persistent server so that each test start costs about a tenth of a second.
#   wine_start   make the prefix if needed, start the server and warm it up
#   wine_stop    stop the server (safe to call when none runs)
trelvik_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEARCH=win32
export WINEPREFIX=${TRELVIK_WINEPREFIX:-$trelvik_root/build/mingw/wineprefix}
export WINEDEBUG=-all
# No desktop integration, no Mono or Gecko prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
export DISPLAY=

wine_start() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "wine: making a 32-bit prefix in $WINEPREFIX"
    timeout 300 wineboot -i </dev/null >/dev/null 2>&1
  fi
  # A server still up (the one wineboot started, or one left behind) would refuse a second;
  # end it and start the persistent one afresh.
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p </dev/null >/dev/null 2>&1
  # The first start after boot finishes the prefix's set-up; without it ctest can hang on a
  # pipe the server inherited.
  timeout 120 wine cmd /c exit 0 </dev/null >/dev/null 2>&1
}

wine_stop() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}
