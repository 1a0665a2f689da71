#!/usr/bin/env bash
# `cmake --install` of a build into a prefix of its own: the programs, the manual page and the
# completion arrive; what only a Debian package has (its changelog.Debian, lintian overrides)
# does not, yet the Debian components still hold it for the packages.
#   install_test.sh BUILD_DIR WINDOW_BUILT(ON|OFF)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
build=$1 window=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix/plain" >/dev/null
expected=(bin/trelvik share/man/man1/trelvik.1.gz share/bash-completion/completions/trelvik
          share/doc/trelvik/copyright)
if [[ $window == ON ]]; then
  expected+=(libexec/trelvik/trelvik-window share/applications/trelvik.desktop
             share/metainfo/org.example.trelvik.metainfo.xml)
fi
for f in "${expected[@]}"; do
  [[ -e $prefix/plain/$f ]] || fail "cmake --install left out $f"
done
debian_only=$(cd "$prefix/plain" && find . \( -path '*/lintian/*' -o -name 'changelog.Debian*' \) -print)
[[ -z $debian_only ]] || fail "cmake --install put Debian-only files in: $(echo $debian_only)"

for component in cli_debian $([[ $window == ON ]] && echo window_debian); do
  cmake --install "$build" --prefix "$prefix/$component" --component "$component" >/dev/null
  package=$([[ $component == cli_debian ]] && echo trelvik || echo trelvik-window)
  for f in share/doc/$package/changelog.Debian.gz share/lintian/overrides/$package; do
    [[ -e $prefix/$component/$f ]] || fail "component $component lacks $f"
  done
done

((failures == 0)) || exit 1
echo "install: the plain install has no Debian-only file; the Debian components have them"
