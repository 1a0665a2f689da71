#!/usr/bin/env bash
# ./setup.sh's options against stand-ins for apt-get, dpkg, sudo, cmake and the rest, which
# record each call: help and mistakes stop before anything is installed or built, a dry run
# names and sizes what is missing and stops, and an unattended run (CI, no terminal) names and
# sizes first, then installs, builds and does what the mode asks.
#   setup_test.sh SETUP.SH
set -euo pipefail
setup=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy, so the modes' own steps (scripts/mingw-deps.sh, the built program) are stand-ins too.
mkdir -p "$work/tree/scripts" "$work/tree/build/default/bin" "$work/bin"
cp "$setup" "$work/tree/setup.sh"
log=$work/log

make_stub() {
  local path=$1 name=$2 body=${3:-}
  printf '#!/usr/bin/env bash\necho "CALL %s $*" >>"%s"\n%s\n' "$name" "$log" "$body" >"$path"
  chmod +x "$path"
}
# Nothing is installed yet and there is no i386 architecture.
make_stub "$work/bin/dpkg-query" dpkg-query 'exit 1'
make_stub "$work/bin/dpkg" dpkg '[[ $1 != --print-architecture ]] || echo amd64'
make_stub "$work/bin/sudo" sudo '"$@"'
# apt's package lists are $work/lists/Packages, there or not (a fresh machine has none). The
# simulation installs each package named (no dependencies); each is 1 MB, 2 MB on disk. As apt
# does, it cannot locate a package without lists, nor an i386 one before that architecture is
# added, unless the call names lists of its own (-o Dir::State::Lists=...) with i386 among its
# architectures.
lists=$work/lists/Packages
mkdir -p "$work/lists"; touch "$work/lists/Packages"
make_stub "$work/bin/apt-get" apt-get '
own_lists="" i386=""
grep -q "CALL dpkg --add-architecture i386" "'"$log"'" && i386=1
while [[ $1 == -o ]]; do
  [[ $2 == Dir::State::Lists=* ]] && own_lists=1
  [[ $2 == APT::Architectures::=i386 ]] && i386=1
  shift 2
done
case $1 in
  indextargets) echo "'"$lists"'" ;;
  install)
    [[ $2 == -s ]] || exit 0
    status=0
    for p in "${@:3}"; do
      [[ $p == -* ]] && continue
      if [[ -z $own_lists && ! -e "'"$lists"'" ]] || [[ $p == *:i386 && -z $i386 ]]; then
        echo "E: Unable to locate package $p"; status=100
      else
        echo "Inst ${p%%:*} (1 Debian [amd64])"
      fi
    done
    exit $status ;;
esac'
make_stub "$work/bin/apt-cache" apt-cache '
while [[ $1 == -o ]]; do shift 2; done
for p in "${@:3}"; do printf "Package: %s\nSize: 1000000\nInstalled-Size: 1953\n\n" "$p"; done'
for tool in cmake ctest cpack locale localedef; do make_stub "$work/bin/$tool" "$tool"; done
# kubectl and npm on PATHs of their own; and the machine's own programs but kubectl, node and
# npm, for the case of a fresh machine without them.
mkdir "$work/kubectl" "$work/npm" "$work/host"
make_stub "$work/kubectl/kubectl" kubectl
make_stub "$work/npm/npm" npm
find /usr/bin /bin -maxdepth 1 ! -name kubectl ! -name npm ! -name node ! -name nodejs ! -type d \
  -exec ln -sf -t "$work/host" {} + 2>/dev/null
make_stub "$work/tree/scripts/mingw-deps.sh" mingw-deps.sh
make_stub "$work/tree/scripts/image.sh" image.sh
make_stub "$work/tree/scripts/fuzz.sh" fuzz.sh
make_stub "$work/bin/dpkg-deb" dpkg-deb
# Where --engines unpacks Debian's kubectl: not yet there, and not the machine's folder.
export TRELVIK_KUBECTL_ROOT=$work/kubernetes-client
# Where --test unpacks rsyslog: likewise.
export TRELVIK_RSYSLOG_ROOT=$work/rsyslog
make_stub "$work/tree/build/default/bin/trelvik" trelvik
# The package mode copies the setup program it made; around the install a policy-rc.d is
# written and removed (never the machine's own, here).
for tool in cp ls tee chmod chown rm; do make_stub "$work/bin/$tool" "$tool"; done

failures=0
# The stand-ins make each package named one package of 1 MB, 2 MB on disk.
sized() {
  local plan names n
  plan=$(grep -m1 '^setup: installing ' "$log") || { echo "no plan line"; return; }
  names=$(sed 's/^setup: installing \(.*\) (.*$/\1/' <<<"$plan" | wc -w)
  n=$names
  [[ $plan == *"($n packages with their dependencies, about $n MB to download, $((2 * n)) MB on disk)" ]] ||
    echo "the plan line does not size its $n packages: $plan"
}
# check NAME RC ARGS... -- EXPECTED...
# Each EXPECTED is an extended regular expression matched, in order, against the lines of the
# program's output and the recorded calls together; "!RE" means no line matches RE at all;
# "=sized" means the plan line's figures are those of the packages it names.
check() {
  local name=$1 want_rc=$2 args=() rc=0 pattern at=0 line
  shift 2
  while [[ $1 != -- ]]; do args+=("$1"); shift; done
  shift
  : >"$log"
  PATH=$work/bin:${path-$work/kubectl:$work/npm:$PATH} CI=${ci-} "$work/tree/setup.sh" "${args[@]}" </dev/null >>"$log" 2>&1 ||
    rc=$?
  local problem=""
  [[ $rc == "$want_rc" ]] || problem="exit $rc, expected $want_rc"
  for pattern in "$@"; do
    [[ -n $problem ]] && break
    if [[ $pattern == =sized ]]; then
      problem=$(sized)
    elif [[ $pattern == !* ]]; then
      grep -Eq -- "${pattern#!}" "$log" && problem="has a line matching /${pattern#!}/"
    else
      line=$(tail -n +$((at + 1)) "$log" | grep -En -m1 -- "$pattern" | cut -d: -f1) ||
        problem="no line matching /$pattern/ after line $at"
      [[ -n $problem ]] || at=$((at + line))
    fi
  done
  if [[ -n $problem ]]; then
    echo "FAIL: $name (setup.sh ${args[*]}): $problem" >&2
    sed 's/^/  | /' "$log" >&2
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

installs='CALL apt-get install -y'
built='CALL cmake (--preset|--build)'
ci=
check "help names every mode" 0 --help -- \
  '--run ' '--test ' '--windows ' '--package ' '--image ' '--engines ' '--fuzz ' "!CALL"
check "a typo is refused with the mode meant" 2 --tset -- \
  'unknown option --tset \(did you mean --test\?\)' "!CALL"
check "a word far from any mode gets no guess" 2 --frobnicate -- \
  'unknown option --frobnicate; see' "!did you mean" "!CALL"
check "two modes are refused" 2 --test --run -- 'choose one mode' "!CALL"
check "a stray argument is refused" 2 test -- "unexpected argument 'test'" "!CALL"
check "help after a mode still only helps" 0 --package --help -- 'Modes:' "!CALL"

check "dry run names and sizes, installs nothing" 0 --dry-run -- \
  'installing g\+\+ cmake ' =sized \
  "!$installs" "!$built" "!CALL apt-get update"
check "dry run of --windows counts its packages and the i386 step" 0 --windows --dry-run -- \
  'i386 architecture would be added' 'lists .*temporary folder' \
  'CALL apt-get .*APT::Architectures::=i386.* update' 'installing .*wine32:i386' =sized \
  "!Unable to locate" "!CALL dpkg --add-architecture" "!$installs" "!$built" "!CALL apt-get update"
check "dry run of --package: its tools, CPack's file among them" 0 --package --dry-run -- \
  'installing .* file .*wine32:i386' =sized "!Unable to locate"
# A fresh machine: no package lists yet. The dry run sizes from lists of its own and leaves the
# machine's alone.
rm "$lists"
check "dry run without package lists: sized from lists of its own" 0 --dry-run -- \
  'no package lists yet' 'CALL apt-get -o Dir::State::Lists=[^ ]* .*update' =sized \
  "!size unknown" "!^E:" "!CALL apt-get update" "!$installs"
touch "$lists"

ci=true
check "--test unattended: estimate, install, build, rsyslog unpacked, tests" 0 --test -- \
  'CALL apt-get update' 'installing ' =sized "$installs" "$built" "unpacking Debian's rsyslog" \
  'CALL apt-get download -qq rsyslog' "CALL dpkg-deb -x .* $work/rsyslog" 'CALL ctest --preset default' \
  "!go ahead"
check "--run unattended: estimate, install, build, the program" 0 --run -- \
  'installing ' =sized "$installs" "$built" 'CALL trelvik' "!go ahead"
check "--windows: architecture first, then install, then the cross build" 0 --windows -- \
  'CALL dpkg --add-architecture i386' 'installing .*wine32:i386' =sized "$installs.*wine32:i386" \
  "$built" 'CALL mingw-deps.sh' 'CALL cmake --build --preset mingw'
check "--package: its tools and the Windows ones, then every package" 0 --package -- \
  'installing .*lintian.*wine' =sized "$installs" 'CALL cpack --preset package' \
  'CALL cpack --preset windows'
check "--image: buildah, then the image" 0 --image -- \
  'installing .*buildah' =sized "$installs" "$built" 'CALL image.sh'
check "--fuzz: clang and its fuzzer runtime, then the fuzz run" 0 --fuzz -- \
  'installing .*clang libclang-rt-14-dev' =sized "$installs" "$built" 'CALL fuzz.sh'
# npm is there (a stand-in), so Debian's nodejs and npm are not asked for: a Node.js that
# brings its own npm conflicts with Debian's.
check "--engines: podman, Slurm and buildah, Debian's kubectl unpacked, then the schema check's locked npm packages" 0 \
  --engines -- 'installing .*podman.*slurmd.*munge.*buildah' "!installing .*nodejs" =sized "$installs" \
  "$built" "unpacking Debian's kubernetes-client .*MB" 'CALL apt-get download -qq kubernetes-client' \
  "CALL dpkg-deb -x .* $work/kubernetes-client" 'CALL npm ci --prefix tests/engines/schema' "!CALL image.sh"
path=$work/npm:$work/host check "--engines without a kubectl of the machine's: none needed" 0 --engines -- \
  'CALL apt-get download -qq kubernetes-client' 'CALL npm ci' "!kubectl .*missing"
path=$work/host check "--engines on a machine without npm: Node and npm named and sized" 0 \
  --engines --dry-run -- 'installing .*podman.*nodejs npm.*buildah' =sized "!$installs"
ci=
# No terminal on standard input counts as unattended too.
check "no terminal: no prompt" 0 --test -- 'installing' "$installs" "!go ahead"

# On a terminal (script gives it one) it asks after the plan; "n" installs and builds nothing.
if command -v script >/dev/null; then
  : >"$log"
  rc=0
  printf 'n\n' | PATH=$work/bin:$PATH CI= script -qec "$work/tree/setup.sh --test" /dev/null \
    >>"$log" 2>&1 || rc=$?
  if [[ $rc == 1 ]] && grep -q 'installing .*packages with their dependencies' "$log" &&
     grep -q 'go ahead? \[Y/n\]' "$log" && grep -q 'nothing installed' "$log" &&
     ! grep -Eq "$installs|$built" "$log"; then
    echo "ok: a terminal is asked, and no means nothing"
  else
    echo "FAIL: a terminal is asked, and no means nothing (exit $rc)" >&2
    sed 's/^/  | /' "$log" >&2
    failures=$((failures + 1))
  fi
fi

((failures == 0)) || { echo "$failures setup.sh case(s) failed" >&2; exit 1; }
