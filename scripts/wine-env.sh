# Sourced by the Wine scripts: a 32-bit Wine prefix inside the mingw build folder, kept quiet,
# with one persistent server so that each test start costs about a tenth of a second.
#   wine_start   make the prefix if needed, start the server and warm it up
#   wine_stop    stop the server (safe to call when none runs)
#   wine_window_setup  fonts and X settings for the native window (after wine_start)
#   wine_dpi N   the display's DPI for the programs started after it (96 is Windows' own)
#   xvfb_start / xvfb_stop  an X display of this run's own for it (sets DISPLAY)
trelvik_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEARCH=win32
export WINEPREFIX=${TRELVIK_WINEPREFIX:-$trelvik_root/build/mingw/wineprefix}
export WINEDEBUG=-all
# No desktop integration, no Mono or Gecko prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
export DISPLAY=
# xvfb_start and xvfb_stop.
source "$trelvik_root/scripts/xvfb.sh"

wine_start() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "wine: making a 32-bit prefix in $WINEPREFIX"
    timeout 300 wineboot -i </dev/null >/dev/null 2>&1
  fi
  wine_restart
}

# A server still up (the one wineboot started, one left behind, or one that read the registry
# before a change) would refuse a second; end it and start the persistent one afresh.
wine_restart() {
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p </dev/null >/dev/null 2>&1
  # The first program after a start finishes the server's own set-up; without this one, the
  # first test or check after a restart can hang at its exit on a pipe the server inherited.
  timeout 120 wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
}

wine_stop() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

# The window's Chinese texts need a CJK font that Wine can see: Noto Sans CJK (fonts-noto-cjk),
# linked into the prefix's font folder and named as the fallback of Tahoma, which the dialogs'
# "MS Shell Dlg" stands for. Windows stay unmanaged: Wine then draws their frames itself and
# does not wait for a window manager (there is none on Xvfb) each time one closes.
trelvik_cjk_font=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
# The caption buttons, the system menu's marks and the minimised bar draw with Marlett, from
# fonts-wine. Debian's Wine looks for its own fonts in /usr/share/fonts, not where fonts-wine
# puts them, so it is linked into the prefix's font folder as well.
trelvik_marlett_font=/usr/share/wine/fonts/marlett.ttf

# The display's DPI the prefix's programs get (the LogPixels that winecfg sets), taken at each
# program's start: the server is restarted so that none keeps the old value.
wine_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wine reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wine_restart
}

wine_window_setup() {
  local fonts=$WINEPREFIX/drive_c/windows/Fonts
  mkdir -p "$fonts"
  ln -sf "$trelvik_cjk_font" "$fonts/NotoSansCJK-Regular.ttc"
  ln -sf "$trelvik_marlett_font" "$fonts/marlett.ttf"
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v Tahoma /t REG_MULTI_SZ /d 'NotoSansCJK-Regular.ttc,Noto Sans CJK SC' /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
}

