#!/usr/bin/env bash
# Builds the libraries that Debian packages only for Linux with the mingw toolchain and installs
# them into build/mingw-deps/prefix: GoogleTest from Debian's source in /usr/src/googletest,
# jsoncpp from Debian's source package, and CLI11's headers (header-only, copied as they are).
# Does nothing when the prefix is complete.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps=${TRELVIK_MINGW_DEPS:-$root/build/mingw-deps/prefix}
work=$root/build/mingw-deps
toolchain=$root/cmake/toolchains/mingw-i686.cmake
jobs=$(nproc)
export TRELVIK_MINGW_DEPS=$deps

stamp=$deps/.complete
if [[ -f $stamp ]]; then
  exit 0
fi
mkdir -p "$work" "$deps"

configure_build_install() {
  local name=$1 src=$2
  shift 2
  echo "mingw-deps: building $name"
  cmake -S "$src" -B "$work/build-$name" -G Ninja --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" "$@" >"$work/$name.log"
  cmake --build "$work/build-$name" -j "$jobs" >>"$work/$name.log"
  cmake --install "$work/build-$name" >>"$work/$name.log"
}

# GoogleTest: gtest_force_shared_crt is irrelevant for mingw; -static comes from the toolchain.
configure_build_install googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

# jsoncpp: the same release Debian ships for Linux, from its source package. A private source
# list keeps the machine's own apt configuration untouched.
jsoncpp_src=$(ls -d "$work"/src/jsoncpp-*/ 2>/dev/null | head -n1 || true)
if [[ -z $jsoncpp_src ]]; then
  apt_dir=$work/apt
  mkdir -p "$apt_dir/lists/partial" "$work/src"
  # Source lines for the archives this machine already uses, so no other source is named here.
  mkdir -p "$apt_dir/parts"
  : >"$apt_dir/sources.list"
  if [[ -f /etc/apt/sources.list ]]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >>"$apt_dir/sources.list"
  fi
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    case $f in
      *.list) sed -n 's/^deb /deb-src /p' "$f" >"$apt_dir/parts/$(basename "$f")" ;;
      *.sources) sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/parts/$(basename "$f")" ;;
    esac
  done
  apt_opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/parts"
    -o Dir::State::Lists="$apt_dir/lists" -o APT::Sandbox::User=root)
  echo "mingw-deps: fetching jsoncpp's Debian source package"
  # One archive without source lists must not stop the others; the fetch below says if the
  # package itself cannot be had.
  apt-get "${apt_opts[@]}" update -qq || echo "mingw-deps: some source lists could not be read"
  (cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only -qq libjsoncpp-dev)
  tar -xzf "$work"/src/libjsoncpp_*.orig.tar.gz -C "$work/src"
  jsoncpp_src=$(ls -d "$work"/src/jsoncpp-*/ | head -n1)
fi
configure_build_install jsoncpp "$jsoncpp_src" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF \
  -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
  -DJSONCPP_WITH_PKGCONFIG_SUPPORT=OFF -DJSONCPP_WITH_EXAMPLE=OFF

# CLI11: header-only; its package config finds the headers relative to itself.
echo "mingw-deps: installing CLI11 headers"
mkdir -p "$deps/include" "$deps/share/cmake"
rm -rf "$deps/include/CLI" "$deps/share/cmake/CLI11"
cp -r /usr/include/CLI "$deps/include/CLI"
cp -r /usr/share/cmake/CLI11 "$deps/share/cmake/CLI11"

touch "$stamp"
echo "mingw-deps: done in $deps"
