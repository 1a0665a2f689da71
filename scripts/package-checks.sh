#!/usr/bin/env bash
# Checks the packages that ./setup.sh --package left in build/packages with each platform's
# own tools: lintian on the two Debian packages (no error, no warning), the desktop entry and
# the AppStream metadata inside the window's, what installing the command line's pulls (no
# toolkit), the unpacked programs at work, the zip's contents, and the Windows setup program
# installing, running and uninstalling under Wine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
version=$(sed -n 's/^project(trelvik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
packages=build/packages
deb=$packages/trelvik_${version}-1_amd64.deb
window_deb=$packages/trelvik-window_${version}-1_amd64.deb
zip=$packages/trelvik-${version}-win32.zip
setup=$packages/trelvik-${version}-win32-setup.exe
for f in "$deb" "$window_deb" "$zip" "$setup"; do
  [[ -f $f ]] || { echo "package-checks: $f is missing (run ./setup.sh --package)" >&2; exit 1; }
done

echo "package-checks: the README's install lines"
# Each `apt install ./...deb` line, run from the project's folder as written, names a package made.
readme_debs=$(sed -n 's|^sudo apt install \(\./[^ ]*\.deb\).*|\1|p' README.md)
[[ $(wc -w <<<"$readme_debs") == 2 ]] ||
  { echo "FAIL: the README's install lines name [$readme_debs], not the two packages" >&2; exit 1; }
for f in $readme_debs; do
  [[ -f $f ]] || { echo "FAIL: the README installs $f, which ./setup.sh --package did not make" >&2; exit 1; }
done
grep -q '^sudo apt update' README.md ||
  { echo "FAIL: the README installs the packages without apt update first (a fresh machine has no lists)" >&2; exit 1; }

echo "package-checks: versions"
# A new project version needs its entries in the Debian changelog and the metainfo releases.
changelog=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
[[ $changelog == "$version-1" ]] ||
  { echo "FAIL: packaging/debian/changelog is at $changelog, not $version-1" >&2; exit 1; }
grep -q "<release version=\"$version\"" res/trelvik.metainfo.xml ||
  { echo "FAIL: res/trelvik.metainfo.xml has no release $version" >&2; exit 1; }

echo "package-checks: lintian"
if ! report=$(lintian --fail-on error,warning "$deb" "$window_deb" 2>&1); then
  echo "$report" >&2
  exit 1
fi
# Lintian's own note about being run as root (CI is) is no finding on the package.
grep -v '^running with root privileges' <<<"$report" || true

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$window_deb" "$unpacked"
echo "package-checks: desktop entry and AppStream metadata"
desktop-file-validate "$unpacked/usr/share/applications/trelvik.desktop"
# --no-net: the check of the home page and screenshot addresses needs the network.
appstreamcli validate --no-net --pedantic "$unpacked"/usr/share/metainfo/*.metainfo.xml

echo "package-checks: what installing them pulls"
tests/packaging/deb_pulls.sh --no-toolkit "$deb"
tests/packaging/deb_pulls.sh "$deb" "$window_deb"

tests/packaging/deb_test.sh "$deb" "$window_deb" "$version"

echo "package-checks: zip"
listing=$(cmake -E tar tf "$zip")
for f in trelvik.exe LICENSE.txt; do
  grep -qx "trelvik-${version}-win32/$f" <<<"$listing" ||
    { echo "FAIL: $zip lacks $f" >&2; exit 1; }
done

tests/packaging/windows_setup_test.sh "$setup" "$version"
echo "package-checks: all passed"
