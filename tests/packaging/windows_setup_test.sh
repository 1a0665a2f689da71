#!/usr/bin/env bash
# The Windows setup program under Wine: a silent install puts trelvik.exe into Program Files
# with a Start-menu entry and an uninstall entry; the installed trelvik.exe --version runs;
# a silent uninstall then leaves no file (outside the temporary folders) and no key behind.
#   windows_setup_test.sh SETUP.exe VERSION
set -euo pipefail
setup=$(realpath "$1") version=$2
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"

drive=$WINEPREFIX/drive_c
installed="$drive/Program Files/Trelvik"
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Trelvik.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Trelvik'

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Every file and folder of drive C: except the temporary folders, where Windows programs
# (the uninstaller among them, which runs from a copy there) may leave files behind.
snapshot() {
  (cd "$drive" && find . -path '*/[Tt]emp' -prune -o -print | LC_ALL=C sort)
}

trap wine_stop EXIT
wine_start
[[ ! -e $installed ]] || fail "a previous install is still there: $installed"
before=$(snapshot)

wine "$setup" /S </dev/null
[[ -f $installed/trelvik.exe ]] || fail "setup /S did not install $installed/trelvik.exe"
[[ -f $installed/uninstall.exe ]] || fail "setup /S wrote no uninstaller"
[[ -f $shortcut ]] || fail "setup /S made no Start-menu entry ($shortcut)"
wine reg query "$key" /v DisplayVersion </dev/null | grep -q "$version" ||
  fail "the uninstall entry does not carry version $version"

got=$(wine "C:\\Program Files\\Trelvik\\trelvik.exe" --version </dev/null | tr -d '\r')
[[ $got == "Trelvik $version" ]] || fail "installed trelvik.exe --version printed '$got'"

# The uninstaller copies itself to the temporary folder and returns at once; the copy does
# the work, so wait for the folder to go.
wine "C:\\Program Files\\Trelvik\\uninstall.exe" /S </dev/null
for _ in $(seq 300); do
  [[ -e $installed ]] || break
  sleep 0.1
done
[[ ! -e $installed ]] || fail "uninstall /S left $installed: $(ls "$installed")"
[[ ! -e $shortcut ]] || fail "uninstall /S left the Start-menu entry"
if wine reg query "$key" </dev/null >/dev/null 2>&1; then fail "uninstall /S left $key"; fi
left=$(diff <(echo "$before") <(snapshot) | grep '^>' || true)
[[ -z $left ]] || fail "uninstall /S left files behind: $left"

echo "windows: $(basename "$setup") installed, ran trelvik.exe --version, uninstalled cleanly"
