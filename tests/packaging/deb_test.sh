#!/usr/bin/env bash
# The Debian packages work as unpacked: the command line's alone (trelvik --version, a send
# from its trelvik to a receiver on loopback, its trelvik listen; with no argument it says the
# window is not installed and names itself), then with the window's beside it (trelvik with
# no argument starts the window program found where that package puts it).
#   deb_test.sh TRELVIK.deb TRELVIK-WINDOW.deb VERSION
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
deb=$1 window_deb=$2 version=$3

root=$(mktemp -d)
trap 'kill "${listener:-}" 2>/dev/null || true; rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
trelvik=$root/usr/bin/trelvik

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The manual's FILES names where this package puts things.
for path in /usr/bin/trelvik /usr/libexec/trelvik/trelvik-window; do
  zcat "$root/usr/share/man/man1/trelvik.1.gz" | grep -qF -- "$path" ||
    fail "the packaged manual does not name $path"
done

got=$("$trelvik" --version)
[[ $got == "Trelvik $version" ]] || fail "--version printed '$got', expected 'Trelvik $version'"

# The receiver takes any free port and names it on standard error.
timeout 20 "$trelvik" listen --port 0 --count 1 --json >"$root/summary.json" \
  2>"$root/listen.err" &
listener=$!
port=$(listener_port "$root/listen.err")
[[ -n $port ]] || fail "the receiver named no port: $(cat "$root/listen.err")"

"$trelvik" send --port "$port" '{"user_name":"u1","action":"login"}' >/dev/null
wait "$listener" || fail "the receiver failed: $(cat "$root/listen.err")"
listener=
grep -q '"received" *: *1\b' "$root/summary.json" ||
  fail "not received: $(cat "$root/summary.json")"
grep -q '"json_objects" *: *1\b' "$root/summary.json" ||
  fail "not one JSON object: $(cat "$root/summary.json")"

# The command line alone has no window, and says in one line how to run what it has.
set +e
QT_QPA_PLATFORM=offscreen "$trelvik" >/dev/null 2>"$root/window.err"
status=$?
set -e
((status == 1)) && grep -q "trelvik-window is missing" "$root/window.err" &&
  grep -qF "$trelvik --help" "$root/window.err" && [[ $(wc -l <"$root/window.err") == 1 ]] ||
  fail "trelvik alone, no argument: status $status, $(cat "$root/window.err")"

# With no argument trelvik hands over to the packaged window program, which then keeps
# running (offscreen) until stopped; a missing program would end it at once with status 1.
dpkg-deb -x "$window_deb" "$root"
set +e
QT_QPA_PLATFORM=offscreen timeout 3 "$trelvik" >/dev/null 2>"$root/window.err"
status=$?
set -e
((status == 124)) || fail "the window did not start (status $status): $(cat "$root/window.err")"

echo "deb: $(basename "$deb") and $(basename "$window_deb") unpacked: --version, a send to" \
  "loopback, the command line alone and the window all work"
