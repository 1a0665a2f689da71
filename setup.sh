#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need, then configures and builds.
# Run ./setup.sh --help for the modes. The options, and what no package can settle, are checked
# before anything is installed, and the packages still missing are named, counted and sized
# before apt-get installs them.
#
# Adding a mode: a paragraph in usage(), its name in `modes`, a packages_<mode> array (may be
# empty) and a mode_<mode> function run after the common build; `includes_<mode>` names other
# modes whose packages it also needs; a preflight_<mode> function, if any, checks what the
# packages cannot give, before anything is installed (for the modes it includes too).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

preset=default

# What every mode needs: the build of the programs, the tests and the benchmarks.
packages_base=(
  g++ cmake ninja-build pkg-config libxcb1-dev
  zlib1g-dev libjsoncpp-dev libcli11-dev
  qt6-base-dev qt6-translations-l10n qt6-wayland fonts-noto-cjk
  libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev libexpat1-dev
  iperf3
  librsvg2-bin icoutils
  scdoc groff-base man-db bash-completion
)

modes=(run test windows package image engines fuzz)

# --run: nothing beyond the build.
packages_run=()
mode_run() { exec "build/$preset/bin/trelvik"; }

# Unpacks a Debian package into a folder of its own instead of installing it (a package that
# would replace or conflict with what the machine has), with its download size said first.
unpack_package() {
  local package=$1 root=$2 download size
  size=$(apt-cache show --no-all-versions "$package" 2>/dev/null | sed -n 's/^Size: //p' | head -n 1)
  echo "setup: unpacking Debian's $package (about $(((${size:-0} + 500000) / 1000000)) MB to download) into $root"
  download=$(mktemp -d)
  chmod 755 "$download"
  # apt downloads as its own user, which must be able to write there.
  "${sudo[@]}" chown _apt "$download" 2>/dev/null || true
  (cd "$download" && "${sudo[@]}" apt-get download -qq "$package")
  "${sudo[@]}" mkdir -p "$root"
  "${sudo[@]}" dpkg-deb -x "$download/${package}"_*.deb "$root"
  "${sudo[@]}" rm -rf "$download"
}

# --test: what the tests run against beyond the build: the collector tests' syslog-ng and
# rsyslog, and Prometheus (with promtool) for the metrics tests, run as a private instance. The
# two collector packages conflict, so syslog-ng is installed and rsyslog (with the libraries it
# links) is unpacked into a folder of its own, which the tests run it from.
packages_test=(syslog-ng-core libestr0 libfastjson4 liblognorm5 libuuid1 libzstd1 libsystemd0
  prometheus)
# TRELVIK_RSYSLOG_ROOT moves it, as it does for the collector tests' build setting and
# scripts/collector-capacity.sh.
rsyslog_root=${TRELVIK_RSYSLOG_ROOT:-/opt/trelvik-collectors/rsyslog}
preflight_test() {
  if dpkg-query -W -f='${Status}' rsyslog 2>/dev/null | grep -q 'install ok installed'; then
    echo "setup: rsyslog is this machine's system logger; installing syslog-ng-core (for the" \
      "collector tests) would remove it. Remove rsyslog or run the tests elsewhere." >&2
    exit 1
  fi
}
mode_test() {
  [[ -x $rsyslog_root/usr/sbin/rsyslogd ]] || unpack_package rsyslog "$rsyslog_root"
  exec ctest --preset "$preset"
}

# --windows: the 32-bit cross build and Wine to test it; Xvfb because the native window's tests
# draw on an X display of their own; fonts-wine for the glyphs of the native dialog's caption
# buttons and system menu (Marlett).
packages_windows=(g++-mingw-w64-i686-posix libz-mingw-w64-dev wine wine32:i386 fonts-wine locales
  python3 xvfb)
mode_windows() {
  # Wine converts arguments and file names with the Linux locale, so the ones the Windows
  # tests run under must exist.
  local locale
  for locale in zh_CN en_US; do
    locale -a | grep -qix "$locale.utf8" || "${sudo[@]}" localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
  done
  scripts/mingw-deps.sh
  [[ -f build/mingw/CMakeCache.txt ]] || cmake --preset mingw >/dev/null
  cmake --build --preset mingw
}

# --package: the Debian packages, the Windows setup program and zip, and the tools that check
# them; CPack's Debian packages need `file`.
packages_package=(dpkg-dev file lintian appstream desktop-file-utils nsis)
includes_package=(windows)
mode_package() {
  rm -rf build/packages
  cmake --preset package >/dev/null
  cmake --build --preset package
  cpack --preset package
  mode_windows
  # The Windows build may have been configured before makensis was installed (--windows first).
  cmake --preset mingw >/dev/null
  cmake --build --preset mingw --target setup
  cpack --preset windows
  cp build/mingw/trelvik-*-setup.exe build/packages/
  rm -rf build/packages/_CPack_Packages
  ls -l build/packages
}

# --fuzz: the libFuzzer targets, built with clang (its fuzzer runtime is a package of its own),
# each run from its seed corpus for a bounded time (scripts/fuzz.sh).
packages_fuzz=(clang libclang-rt-14-dev)
mode_fuzz() { scripts/fuzz.sh; }

# --image: the command line's container image, from scratch with buildah (scripts/image.sh).
packages_image=(buildah binutils)
mode_image() { scripts/image.sh; }

# --engines: what tests/engines/run.sh runs the sharded load on: podman with runc (catatonit
# for its pods' pause image), Slurm with munge, iptables for a source NAT in a host's
# namespace, a private Prometheus (and curl for its queries) that scrapes the pods and tasks,
# Node and npm for the manifests' schema check (its npm packages at their locked versions),
# and Debian's kubectl for its kustomize. That
# one is unpacked into a folder of its own, as --test does with rsyslog: installing the
# package would replace a machine's own kubectl, and the engine test renders the manifests
# with both where the machine has one (they must agree).
packages_engines=(podman runc conmon catatonit slurmctld slurmd slurm-client munge iproute2
  iptables prometheus curl)
# A machine's own Node.js may bring its npm, which Debian's npm package conflicts with.
command -v npm >/dev/null || packages_engines+=(nodejs npm)
includes_engines=(image)
kubectl_root=${TRELVIK_KUBECTL_ROOT:-/opt/trelvik-engines/kubernetes-client}
# What no package brings: podman and the network namespaces need the kernel's cgroups and
# the rights to make namespaces, which a chroot or a small container may lack. Said before
# anything is installed; the packages install all the same (the tests can run elsewhere).
preflight_engines() {
  local lacks=()
  compgen -G '/sys/fs/cgroup/*' >/dev/null || lacks+=("no cgroups mounted at /sys/fs/cgroup (podman)")
  if [[ $(id -u) -eq 0 ]]; then
    unshare --net true 2>/dev/null || lacks+=("network namespaces cannot be made here")
  fi
  if ((${#lacks[@]})); then
    local joined
    joined=$(printf '; %s' "${lacks[@]}")
    echo "setup: note: tests/engines/run.sh cannot run on this machine: ${joined#; }" >&2
  fi
  return 0
}
mode_engines() {
  [[ -x $kubectl_root/usr/bin/kubectl ]] || unpack_package kubernetes-client "$kubectl_root"
  npm ci --prefix tests/engines/schema --no-audit --no-fund --loglevel=error
}

usage() {
  cat <<EOF
Usage: ./setup.sh [MODE] [--yes] [--dry-run]

Installs the Debian packages the build needs (with sudo unless run as
root), configures and builds build/$preset, then does what MODE asks;
without MODE it stops after the build. The programs are then in
build/$preset/bin, which is not on PATH: trelvik, the command line, and
trelvik-window, which trelvik with no argument starts.

Modes:
  --run       build, then open the window (or say why not and point to
              the command line)
  --test      build, then run every test (ctest --preset $preset); installs
              syslog-ng and unpacks rsyslog into
              '$rsyslog_root' for the collector tests
  --windows   also build the 32-bit Windows programs (mingw-w64) into
              build/mingw, with Wine and Xvfb to test them
              (scripts/wine-pass.sh); adds the i386 architecture
  --package   also make the packages in build/packages: the Debian
              packages, the Windows setup program and zip
              (scripts/package-checks.sh checks them), with what --windows
              needs
  --image     also build the command line's container image
              localhost/trelvik:VERSION (buildah, from scratch, no registry)
  --fuzz      also build the libFuzzer targets with clang and run each from
              its seed corpus for a minute (scripts/fuzz.sh SECONDS for
              another bound); fails on any crash, sanitizer report or leak
  --engines   what tests/engines/run.sh needs: podman, Slurm and munge, Node
              and npm for the manifests' schema check (npm ci in
              tests/engines/schema), and Debian's kubectl unpacked into
              '$kubectl_root' (about 8 MB)

Options:
  -y, --yes   install without asking (also when CI is set or there is no
              terminal)
  -n, --dry-run
              name what would be installed and how much, then stop; it
              changes nothing (where apt has no package lists yet, or none
              for the i386 architecture, it fetches them into a temporary
              folder for the estimate)
  -h, --help  show this help

Packages every mode installs when missing:
$(fold -s -w 76 <<<"${packages_base[*]}" | sed 's/^/  /; s/ *$//')
EOF
  local m list
  for m in "${modes[@]}"; do
    mode_packages "$m"
    list=("${mode_list[@]:${#packages_base[@]}}")
    ((${#list[@]})) && fold -s -w 76 <<<"--$m adds: ${list[*]}" | sed '1s/^/  /; 2,$s/^/      /; s/ *$//'
  done
  return 0
}

# Closest mode to a mistyped option, when it is near enough to be what was meant.
suggest() {
  local typed=${1#--} best="" best_d=3 m d
  for m in "${modes[@]}" help yes dry-run; do
    d=$(distance "$typed" "$m")
    ((d < best_d)) && { best=$m; best_d=$d; }
  done
  [[ -n $best ]] && printf ' (did you mean --%s?)' "$best"
  return 0
}

# Edit distance with adjacent swaps counted as one, so "tset" is one step from "test".
distance() {
  local a=$1 b=$2 i j cost la=${#1} lb=${#2}
  local -A d
  for ((i = 0; i <= la; i++)); do d[$i,0]=$i; done
  for ((j = 0; j <= lb; j++)); do d[0,$j]=$j; done
  for ((i = 1; i <= la; i++)); do
    for ((j = 1; j <= lb; j++)); do
      [[ ${a:i-1:1} == "${b:j-1:1}" ]] && cost=0 || cost=1
      local v=$((d[$((i - 1)),$j] + 1))
      ((d[$i,$((j - 1))] + 1 < v)) && v=$((d[$i,$((j - 1))] + 1))
      ((d[$((i - 1)),$((j - 1))] + cost < v)) && v=$((d[$((i - 1)),$((j - 1))] + cost))
      if ((i > 1 && j > 1)) && [[ ${a:i-1:1} == "${b:j-2:1}" && ${a:i-2:1} == "${b:j-1:1}" ]]; then
        ((d[$((i - 2)),$((j - 2))] + 1 < v)) && v=$((d[$((i - 2)),$((j - 2))] + 1))
      fi
      d[$i,$j]=$v
    done
  done
  echo "${d[$la,$lb]}"
}

# mode_list: the base packages, the mode's and those of the modes it includes.
mode_packages() {
  local m=$1 inc
  mode_list=("${packages_base[@]}")
  local -n own="packages_$m"
  mode_list+=("${own[@]}")
  local -n incs="includes_$m"
  for inc in "${incs[@]}"; do
    local -n more="packages_$inc"
    mode_list+=("${more[@]}")
  done
}

for m in "${modes[@]}"; do
  declare -p "packages_$m" >/dev/null 2>&1 || declare -a "packages_$m=()"
  declare -p "includes_$m" >/dev/null 2>&1 || declare -a "includes_$m=()"
done

mode="" assume_yes="" dry_run=""
for arg in "$@"; do
  case $arg in
    -h | --help) usage; exit 0 ;;
    -y | --yes) assume_yes=1 ;;
    -n | --dry-run) dry_run=1 ;;
    --*)
      name=${arg#--}
      found=""
      for m in "${modes[@]}"; do [[ $m == "$name" ]] && found=1; done
      if [[ -z $found ]]; then
        echo "setup: unknown option $arg$(suggest "$arg"); see ./setup.sh --help" >&2
        exit 2
      fi
      if [[ -n $mode ]]; then
        echo "setup: choose one mode, not --$mode and $arg; see ./setup.sh --help" >&2
        exit 2
      fi
      mode=$name
      ;;
    *) echo "setup: unexpected argument '$arg'; see ./setup.sh --help" >&2; exit 2 ;;
  esac
done
[[ -n ${CI:-} || ! -t 0 ]] && assume_yes=1

if [[ -n $mode ]]; then mode_packages "$mode"; else mode_list=("${packages_base[@]}"); fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi

# Every check that the packages cannot settle comes before anything is installed: the mode's
# own and those of the modes it includes, so that a machine that cannot run a mode learns it
# before the packages are installed and the build is made.
if [[ -n $mode ]]; then
  declare -n included="includes_$mode"
  for m in "$mode" "${included[@]}"; do
    if declare -F "preflight_$m" >/dev/null; then "preflight_$m"; fi
  done
fi

needs_i386=""
for p in "${mode_list[@]}"; do [[ $p == *:i386 ]] && needs_i386=1; done
has_i386=""
dpkg --print-foreign-architectures | grep -qx i386 && has_i386=1

missing=()
for p in "${mode_list[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})) && [[ -z $dry_run && ${#sudo[@]} -gt 0 ]] && ! command -v sudo >/dev/null; then
  echo "setup: installing the packages needs root, and sudo is not installed: run it as root" >&2
  exit 1
fi

# The options of every apt-get and apt-cache call that estimates; a dry run on a machine whose
# lists cannot answer points them at lists of its own.
apt_estimate=()

# True when apt has package lists at all (a fresh machine has none before `apt-get update`).
have_lists() {
  local file
  while IFS= read -r file; do
    [[ -e $file ]] && return 0
  done < <(apt-get indextargets --format '$(FILENAME)' 'Created-By: Packages' 2>/dev/null)
  return 1
}

# A dry run changes nothing on the machine, so where the machine's lists cannot size what is
# missing (none yet, or none for the i386 architecture that is not added yet) it fetches lists
# into a folder of its own and estimates from those.
private_lists() {
  local reason=$1 dir
  dir=$(mktemp -d)
  # shellcheck disable=SC2064 # the folder is named now; the variable is gone at exit
  trap "rm -rf '$dir'" EXIT
  # apt's download user must reach it when this runs as root.
  chmod 755 "$dir"
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
  apt_estimate=(-o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache"
    -o Acquire::Languages=none)
  if [[ -n $needs_i386 ]]; then
    apt_estimate+=(-o "APT::Architectures::=$(dpkg --print-architecture)" -o APT::Architectures::=i386)
  fi
  echo "setup: $reason: fetching them into a temporary folder for the estimate (the machine's stay as they are)"
  local out
  if ! out=$(apt-get "${apt_estimate[@]}" update -qq 2>&1); then
    echo "setup: the package lists could not be fetched, so the size is unknown: $(grep -m1 '^[EW]:' <<<"$out" || echo "$out" | head -n 1)" >&2
    echo "setup: missing: ${missing[*]}"
    exit 1
  fi
}

# One line: how many packages apt-get would install for these and how much, from its own
# simulation and the package lists (download size and size on disk).
estimate() {
  local sim names=() n=0 size=0 disk=0 key value
  if ! sim=$(apt-get "${apt_estimate[@]}" install -s --no-install-recommends "$@" 2>&1); then
    echo "setup: installing $* (size unknown: apt-get cannot resolve them as the package lists stand)"
    grep '^E:' <<<"$sim" >&2 || echo "$sim" >&2
    return 1
  fi
  while read -r _ name _; do names+=("$name"); done < <(grep '^Inst ' <<<"$sim")
  n=${#names[@]}
  if ((n)); then
    while IFS=': ' read -r key value; do
      case $key in
        Size) size=$((size + value)) ;;
        Installed-Size) disk=$((disk + value * 1024)) ;;
      esac
    done < <(apt-cache "${apt_estimate[@]}" show --no-all-versions "${names[@]}" 2>/dev/null |
      grep -E '^(Size|Installed-Size):')
  fi
  printf 'setup: installing %s (%d packages with their dependencies, about %d MB to download, %d MB on disk)\n' \
    "$*" "$n" $(((size + 500000) / 1000000)) $(((disk + 500000) / 1000000))
}

if ((${#missing[@]})); then
  if [[ -n $dry_run ]]; then
    if [[ -n $needs_i386 && -z $has_i386 ]]; then
      echo "setup: the i386 architecture would be added (Wine's 32-bit loader comes from it)"
      private_lists "the i386 architecture's package lists are not here yet"
    elif ! have_lists; then
      private_lists "this machine has no package lists yet"
    fi
    estimate "${missing[@]}"
    exit 0
  fi
  # Wine's 32-bit loader comes from the i386 architecture.
  if [[ -n $needs_i386 && -z $has_i386 ]]; then
    echo "setup: adding the i386 architecture"
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  # Fresh machines have no package lists yet; the estimate needs them.
  "${sudo[@]}" apt-get update -qq
  estimate "${missing[@]}"
  if [[ -z $assume_yes ]]; then
    read -r -p "setup: go ahead? [Y/n] " answer
    [[ -z $answer || $answer == [yY]* ]] || { echo "setup: nothing installed"; exit 1; }
  fi
  # No system service starts from an install here (syslog-ng's would): a machine without a
  # policy-rc.d gets one for the while.
  policy=/usr/sbin/policy-rc.d made_policy="" status=0
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
    "${sudo[@]}" chmod 755 "$policy"
    made_policy=1
  fi
  installing=$SECONDS
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
  [[ -z $made_policy ]] || "${sudo[@]}" rm -f "$policy"
  ((status == 0)) || exit "$status"
  echo "setup: packages installed in $((SECONDS - installing)) s"
else
  echo "setup: every package needed is installed"
  [[ -n $dry_run ]] && exit 0
fi

building=$SECONDS
[[ -f build/$preset/CMakeCache.txt ]] || cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
echo "setup: build/$preset built in $((SECONDS - building)) s"

if [[ -n $mode ]]; then
  "mode_$mode"
else
  echo "setup: built; run build/$preset/bin/trelvik --help (command line) or build/$preset/bin/trelvik (window)"
fi
