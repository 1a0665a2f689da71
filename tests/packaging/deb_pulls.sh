#!/usr/bin/env bash
# What `apt install ./PACKAGE.deb` pulls on a machine with nothing installed yet, from apt-get's
# own simulation against an empty package status (so the answer does not depend on what this
# machine has): one line with the count and the download and on-disk sizes. With --no-toolkit,
# fails when any of it is the window toolkit, Mesa or a font.
#   deb_pulls.sh [--no-toolkit] [--no-install-recommends] PACKAGE.deb...
set -euo pipefail
no_toolkit="" apt_options=()
while [[ ${1:-} == --* ]]; do
  case $1 in
    --no-toolkit) no_toolkit=1 ;;
    --no-install-recommends) apt_options+=("$1") ;;
    *) echo "deb_pulls: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
debs=()
for deb in "$@"; do debs+=("$(realpath "$deb")"); done

sim=$(apt-get -s -o Dir::State::status=/dev/null install "${apt_options[@]}" "${debs[@]}" 2>&1) ||
  { echo "FAIL: apt-get cannot install $*: $sim" >&2; exit 1; }
mapfile -t names < <(sed -n 's/^Inst \([^ ]*\) .*/\1/p' <<<"$sim")
size=0 disk=0
while IFS=': ' read -r key value; do
  case $key in
    Size) size=$((size + value)) ;;
    Installed-Size) disk=$((disk + value * 1024)) ;;
  esac
done < <(apt-cache show --no-all-versions "${names[@]}" 2>/dev/null | grep -E '^(Size|Installed-Size):')
echo "$(basename -a "$@" | tr '\n' ' ')pulls ${#names[@]} packages from nothing: about" \
  "$(((size + 500000) / 1000000)) MB to download and $(((disk + 500000) / 1000000)) MB on disk" \
  "(the local packages' own sizes left out of the download)"
if [[ -n $no_toolkit ]]; then
  toolkit=$(printf '%s\n' "${names[@]}" | grep -E '^(libqt|qt6|libgl|libegl|mesa|libx11-|fonts-)' || true)
  [[ -z $toolkit ]] || { echo "FAIL: $* pulls the toolkit: $(echo $toolkit)" >&2; exit 1; }
fi
