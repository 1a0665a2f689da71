#!/usr/bin/env bash
# Builds the command line's container image with buildah, from scratch: the binary of the
# `image` preset (no window), the libraries ldd names, a passwd entry for its unprivileged
# user. No base image and no registry. Prints the image's name on the last line.
#   scripts/image.sh             build the preset, then the image localhost/trelvik:VERSION
#   TRELVIK_IMAGE=NAME           another name (without the tag)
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
homepage=$(sed -n 's/^TRELVIK_HOMEPAGE:STRING=//p' build/image/CMakeCache.txt)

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
echo "trelvik:x:$uid:$uid:Trelvik:/tmp:/usr/sbin/nologin" >"$stage/etc/passwd"
echo "trelvik:x:$uid:" >"$stage/etc/group"

ctr=$(buildah from scratch)
buildah copy "$ctr" "$stage/" / >/dev/null
buildah config \
  --entrypoint '["/usr/bin/trelvik"]' --cmd '["--help"]' \
  --user "$uid:$uid" --workingdir /tmp \
  --label org.opencontainers.image.title=trelvik \
  --label "org.opencontainers.image.description=Trelvik command line: UDP JSON load and its receiver" \
  --label "org.opencontainers.image.source=$homepage" \
  --label org.opencontainers.image.licenses=Apache-2.0 \
  --label "org.opencontainers.image.version=$version" \
  "$ctr"
buildah commit --quiet --format oci --rm "$ctr" "$name:$version" >/dev/null
ctr=
echo "$name:$version"
