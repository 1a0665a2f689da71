#!/usr/bin/env bash
# Builds the command line's container image with buildah, from scratch: the binary of the
# `image` preset (no window), the libraries ldd names, a passwd entry for its unprivileged
# user, and the licences: Trelvik's and, for every library it carries (those ldd names and
# CLI11, which is compiled in), its Debian package's copyright file. No base image and no
# registry. Prints the image's name on the last line.
#   scripts/image.sh             build the preset, then the image localhost/trelvik:VERSION
#   TRELVIK_IMAGE=NAME           another name (without the tag)
#   TRELVIK_SOURCE=URL           the source label (where the source is published); without
#                                it, the checkout's origin remote, else the checkout's folder
# The revision label is the commit built, with -dirty when the tree holds changes.
# buildah and podman read CONTAINERS_STORAGE_CONF, so a test can keep the image in a store
# of its own.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

name=${TRELVIK_IMAGE:-localhost/trelvik}
uid=65532

cmake --preset image >/dev/null
# The build speaks on standard error: standard output ends with the image's name.
cmake --build --preset image >&2
bin=build/image/bin/trelvik
version=$("$bin" --version)
version=${version##* }
revision=$(git rev-parse HEAD)
# Untracked files aside: the build folders are not part of the source.
git diff --quiet HEAD -- || revision+=-dirty
source=${TRELVIK_SOURCE:-}
if [[ -z $source ]]; then
  # A remote's address may carry a user and a token: never into a label.
  source=$(git remote get-url origin 2>/dev/null | sed -E 's#^([a-z+]+://)[^/@]*@#\1#') || true
fi
# A clone of a folder names it by its path.
[[ $source != /* ]] || source=file://$source
[[ -n $source ]] || source=file://$PWD

stage=$(mktemp -d)
ctr=
cleanup() {
  [[ -z $ctr ]] || buildah rm "$ctr" >/dev/null 2>&1 || true
  rm -rf "$stage"
}
trap cleanup EXIT

install -d "$stage/usr/bin" "$stage/etc"
install -d -m 1777 "$stage/tmp"
strip --strip-unneeded -o "$stage/usr/bin/trelvik" "$bin"
# Every library at the path the loader asks for, links resolved.
while read -r lib; do
  install -D -m 0755 "$(readlink -f "$lib")" "$stage$lib"
done < <(ldd "$bin" | grep -o '/[^ ]*' | sort -u)
# The licences: Trelvik's, then each carried library's package's. Compiled in beside the
# libraries ldd names: CLI11 (headers only).
install -D -m 0644 LICENSE "$stage/usr/share/doc/trelvik/LICENSE"
install -D -m 0644 packaging/debian/copyright "$stage/usr/share/doc/trelvik/copyright"
packages=(libcli11-dev)
while read -r lib; do
  owner=$(dpkg -S "$lib" 2>/dev/null || dpkg -S "$(readlink -f "$lib")" 2>/dev/null) || {
    echo "image: no Debian package owns $lib, so its licence cannot go into the image" >&2
    exit 1
  }
  packages+=("${owner%%:*}")
done < <(ldd "$bin" | grep -o '/[^ ]*' | sort -u)
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
  [[ -f /usr/share/doc/$package/copyright ]] || {
    echo "image: $package has no /usr/share/doc/$package/copyright" >&2
    exit 1
  }
  install -D -m 0644 "/usr/share/doc/$package/copyright" "$stage/usr/share/doc/$package/copyright"
done
echo "trelvik:x:$uid:$uid:Trelvik:/tmp:/usr/sbin/nologin" >"$stage/etc/passwd"
echo "trelvik:x:$uid:" >"$stage/etc/group"

ctr=$(buildah from scratch)
buildah copy "$ctr" "$stage/" / >/dev/null
buildah config \
  --entrypoint '["/usr/bin/trelvik"]' --cmd '["--help"]' \
  --user "$uid:$uid" --workingdir /tmp \
  --label org.opencontainers.image.title=trelvik \
  --label "org.opencontainers.image.description=Trelvik command line: UDP JSON load and its receiver" \
  --label "org.opencontainers.image.source=$source" \
  --label "org.opencontainers.image.revision=$revision" \
  --label org.opencontainers.image.licenses=Apache-2.0 \
  --label "org.opencontainers.image.version=$version" \
  "$ctr"
buildah commit --quiet --format oci --rm "$ctr" "$name:$version" >/dev/null
ctr=
echo "$name:$version"
