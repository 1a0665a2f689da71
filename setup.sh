#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need, then configures and builds.
#   ./setup.sh            set up and build
#   ./setup.sh --run      ... then open the window (or say why not and point to the command line)
#   ./setup.sh --test     ... then run every test
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

packages=(
  g++ cmake ninja-build pkg-config
  zlib1g-dev libjsoncpp-dev libcli11-dev
  qt6-base-dev fonts-noto-cjk
  libgtest-dev libgmock-dev libbenchmark-dev
  iperf3
  librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

preset=default
[[ -f build/$preset/CMakeCache.txt ]] || cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

case "${1:-}" in
  --run) exec build/$preset/bin/trelvik ;;
  --test) exec ctest --preset "$preset" ;;
  "") ;;
  *) echo "setup: unknown option $1 (use --run or --test)" >&2; exit 2 ;;
esac
