#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need, then configures and builds.
#   ./setup.sh            set up and build
#   ./setup.sh --run      ... then open the window (or say why not and point to the command line)
#   ./setup.sh --test     ... then run every test
#   ./setup.sh --windows  ... and the 32-bit Windows build (mingw-w64), with Wine to test it
#   ./setup.sh --package  ... and the packages in build/packages: the Debian package, the
#                         Windows setup program and zip (scripts/package-checks.sh checks them)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

packages=(
  g++ cmake ninja-build pkg-config
  zlib1g-dev libjsoncpp-dev libcli11-dev
  qt6-base-dev qt6-translations-l10n fonts-noto-cjk
  libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev libexpat1-dev
  iperf3
  librsvg2-bin icoutils
  scdoc bash-completion
)

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi

if [[ ${1:-} == --package ]]; then
  packages+=(dpkg-dev lintian appstream desktop-file-utils nsis)
fi
if [[ ${1:-} == --windows || ${1:-} == --package ]]; then
  # Wine's 32-bit loader comes from the i386 architecture.
  dpkg --print-foreign-architectures | grep -qx i386 || "${sudo[@]}" dpkg --add-architecture i386
  # Xvfb: the native window's tests draw on an X display of their own. fonts-wine: the
  # Marlett glyphs of the caption buttons and the system menu.
  packages+=(g++-mingw-w64-i686-posix libz-mingw-w64-dev wine wine32:i386 fonts-wine locales python3 xvfb)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

preset=default
[[ -f build/$preset/CMakeCache.txt ]] || cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

windows() {
  # Wine converts arguments and file names with the Linux locale, so the ones the Windows
  # tests run under must exist.
  for locale in zh_CN en_US; do
    locale -a | grep -qix "$locale.utf8" || "${sudo[@]}" localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
  done
  scripts/mingw-deps.sh
  [[ -f build/mingw/CMakeCache.txt ]] || cmake --preset mingw >/dev/null
  cmake --build --preset mingw
}

package() {
  rm -rf build/packages
  cmake --preset package >/dev/null
  cmake --build --preset package
  cpack --preset package
  windows
  # The Windows build may have been configured before makensis was installed (--windows first).
  cmake --preset mingw >/dev/null
  cmake --build --preset mingw --target setup
  cpack --preset windows
  cp build/mingw/trelvik-*-setup.exe build/packages/
  rm -rf build/packages/_CPack_Packages
  ls -l build/packages
}

case "${1:-}" in
  --run) exec build/$preset/bin/trelvik ;;
  --test) exec ctest --preset "$preset" ;;
  --windows) windows ;;
  --package) package ;;
  "") ;;
  *) echo "setup: unknown option $1 (use --run, --test, --windows or --package)" >&2; exit 2 ;;
esac
