#!/usr/bin/env bash
# The Windows setup program under Wine: a silent install puts trelvik.exe into Program Files
# with a Start-menu entry, an App Paths entry, its folder on the system PATH (a console then
# runs plain "trelvik") and an uninstall entry with its size and the project's address; the
# installed trelvik.exe --version runs; a silent uninstall then leaves no file (outside the
# temporary folders), no key, and PATH as it was.
#   windows_setup_test.sh SETUP.exe VERSION
set -euo pipefail
setup=$(realpath "$1") version=$2
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"

drive=$WINEPREFIX/drive_c
installed="$drive/Program Files/Trelvik"
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Trelvik.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Trelvik'
app_paths='HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\trelvik.exe'
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
folder='C:\Program Files\Trelvik'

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
# A value of a key as "reg query" prints it: NAME  TYPE  DATA.
reg_value() {
  wine reg query "$1" /v "$2" </dev/null 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
reg_default() {
  wine reg query "$1" /ve </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/^ *([^)]*) *REG_[A-Z_]* *//p'
}
path_before=$(reg_value "$environment" Path)

wine "$setup" /S </dev/null
[[ -f $installed/trelvik.exe ]] || fail "setup /S did not install $installed/trelvik.exe"
[[ -f $installed/uninstall.exe ]] || fail "setup /S wrote no uninstaller"
[[ -f $shortcut ]] || fail "setup /S made no Start-menu entry ($shortcut)"
wine reg query "$key" /v DisplayVersion </dev/null | grep -q "$version" ||
  fail "the uninstall entry does not carry version $version"

got=$(wine "C:\\Program Files\\Trelvik\\trelvik.exe" --version </dev/null | tr -d '\r')
[[ $got == "Trelvik $version" ]] || fail "installed trelvik.exe --version printed '$got'"

[[ $(reg_default "$app_paths") == "$folder\trelvik.exe" ]] ||
  fail "App Paths names '$(reg_default "$app_paths")', not $folder\trelvik.exe"
[[ $(reg_value "$app_paths" Path) == "$folder" ]] || fail "App Paths has no Path $folder"
path_after=$(reg_value "$environment" Path)
[[ ";$path_after;" == *";$folder;"* ]] || fail "the system PATH lacks $folder: $path_after"
[[ $path_after == "$path_before;$folder" ]] ||
  fail "PATH was '$path_before', now '$path_after': more changed than the one folder added"
size=$(reg_value "$key" EstimatedSize)
((size > 0)) || fail "the uninstall entry's EstimatedSize is '$size'"
[[ $(reg_value "$key" URLInfoAbout) == https://* ]] || fail "the uninstall entry has no URLInfoAbout"
# A new console takes PATH from the registry, and finds the command line by its name.
got=$(wine cmd /c "trelvik --version" </dev/null 2>/dev/null | tr -d '\r')
[[ $got == "Trelvik $version" ]] || fail "a console ran 'trelvik --version' as '$got'"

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
if wine reg query "$app_paths" </dev/null >/dev/null 2>&1; then fail "uninstall /S left $app_paths"; fi
[[ $(reg_value "$environment" Path) == "$path_before" ]] ||
  fail "uninstall /S left PATH as '$(reg_value "$environment" Path)', not '$path_before'"
left=$(diff <(echo "$before") <(snapshot) | grep '^>' || true)
[[ -z $left ]] || fail "uninstall /S left files behind: $left"

echo "windows: $(basename "$setup") installed (App Paths, PATH $folder, EstimatedSize $((size)) KB)," \
  "ran trelvik.exe --version and plain 'trelvik' in a console, uninstalled cleanly"
