#!/usr/bin/env bash
# trelvik with no argument, and trelvik-window, on each kind of display: none, one that is set
# but does not answer, one that is no display name, a Wayland one the toolkit cannot use, and
# ones that work (offscreen; an X server
# of its own when Xvfb is installed). Where there is no window the program says so in the
# expected lines, exits 1 (never an abort), and the command its hint names does run.
#   window_start_test.sh BIN_DIR
set -euo pipefail
bin=$1
work=$(mktemp -d)
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/xvfb.sh"
trap 'xvfb_stop; display_release; rm -rf "$work"' EXIT

# A display number with no server, held so that no other run's server starts on it meanwhile.
display_hold
stale=$trelvik_held_display

failures=0
# row NAME PROGRAM WANT LINES PATTERN [VAR=VALUE...]
# WANT: the exit code, or "runs" for a window still open when stopped after 4 s (a slow start
# passes too: only an early exit fails). LINES:
# how many lines standard error has (- for any). The environment has no display unless given.
row() {
  local name=$1 program=$2 want=$3 lines=$4 pattern=$5 rc=0 problem="" hint
  shift 5
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PATH=/usr/bin:/bin "$@" \
    XDG_RUNTIME_DIR="$work" timeout "$([[ $want == runs ]] && echo 4 || echo 30)" "$bin/$program" >"$work/out" 2>"$work/err" </dev/null || rc=$?
  if [[ $want == runs ]]; then
    [[ $rc == 124 ]] || problem="exit $rc, expected the window still running"
  else
    [[ $rc == "$want" ]] || problem="exit $rc, expected $want"
    [[ -n $problem || $lines == - || $(wc -l <"$work/err") == "$lines" ]] ||
      problem="$(wc -l <"$work/err") lines on standard error, expected $lines"
    grep -Eq -- "$pattern" "$work/err" || problem=${problem:-"standard error lacks /$pattern/"}
    # The hint's command, run as the user would run it from here.
    hint=$(sed -n 's/^.*[:,] \(.*\) --help$/\1/p' "$work/err" | tail -n 1)
    if [[ -z $problem ]]; then
      if [[ -z $hint ]]; then
        problem="no command in the hint"
      elif ! env PATH=/usr/bin:/bin "$@" "$hint" --help >/dev/null 2>&1; then
        problem="the hinted '$hint --help' does not run"
      fi
    fi
  fi
  if [[ -n $problem ]]; then
    echo "FAIL: $name: $problem" >&2
    sed 's/^/  | /' "$work/err" >&2
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

full=$(realpath "$bin/trelvik")
row "no display: the hint is the program's own path" trelvik 1 1 \
  "DISPLAY and WAYLAND_DISPLAY are unset\\); the command line needs none: $full --help\$"
row "no display, trelvik on PATH: the hint is its name" trelvik 1 1 \
  'the command line needs none: trelvik --help$' PATH="$bin:/usr/bin:/bin"
row "an unreachable display: one line naming it" trelvik 1 1 \
  "display '$stale' \\(DISPLAY\\): no X server answers" DISPLAY="$stale"
row "an unreachable display, the window program itself" trelvik-window 1 1 \
  "display '$stale' \\(DISPLAY\\).* $full --help\$" DISPLAY="$stale"
row "a display variable that names no display" trelvik 1 1 \
  "display 'not a display' \\(DISPLAY\\): that is not a display name" DISPLAY="not a display"
# A Wayland display alone: without the toolkit's Wayland plugin (as on a machine without
# qt6-wayland) or without a compositor at its socket the toolkit would abort; a stand-in plugin
# makes the second case whatever this machine has.
row "a Wayland display alone: one line naming it" trelvik 1 1 \
  "display 'wayland-trelvik' \\(WAYLAND_DISPLAY\\): (the toolkit's Wayland plugin is not installed|no compositor answers)" \
  WAYLAND_DISPLAY=wayland-trelvik
mkdir -p "$work/plugins/platforms"
: >"$work/plugins/platforms/libqwayland-generic.so"
row "a Wayland display whose compositor is gone: one line" trelvik 1 1 \
  "\\(WAYLAND_DISPLAY\\): no compositor answers at $work/wayland-gone: " \
  WAYLAND_DISPLAY=wayland-gone QT_PLUGIN_PATH="$work/plugins"
row "offscreen works whatever DISPLAY says" trelvik runs - "" QT_QPA_PLATFORM=offscreen DISPLAY="$stale"

if command -v Xvfb >/dev/null; then
  if xvfb_start; then
    row "an X server that answers" trelvik runs - "" DISPLAY="$DISPLAY"
  else
    echo "FAIL: an X server that answers: Xvfb did not start" >&2
    failures=$((failures + 1))
  fi
else
  echo "skipped: an X server that answers (Xvfb is not installed)"
fi

# --version --verbose names the window's toolkit only where the window program is: not for the
# command line on its own, as a command-line-only install has it.
mkdir "$work/alone"
cp "$bin/trelvik" "$work/alone/"
for where in "$bin" "$work/alone"; do
  verbose=$("$where/trelvik" --version --verbose | tail -n 1)
  if [[ $where == "$bin" ]]; then expected=', window toolkit Qt [0-9.]+$'; else expected=', no window$'; fi
  if [[ $verbose =~ $expected ]]; then
    echo "ok: --version --verbose from $where"
  else
    echo "FAIL: --version --verbose from $where: '$verbose', expected /$expected/" >&2
    failures=$((failures + 1))
  fi
done

((failures == 0)) || { echo "$failures display case(s) failed" >&2; exit 1; }
