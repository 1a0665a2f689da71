# Sourced by the packaging tests.
#   fail MESSAGE...          a failed check, counted in failures (the test ends by looking)
#   section_of FILE HEADING  the lines under a "#"-heading of a Markdown or scdoc file, up to
#                            the next heading of its level or above
#   listener_port ERRFILE    the port `trelvik listen --port 0` names on standard error
#                            ("listening on ..."), waited for up to 10 s; empty when none

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

section_of() {
  awk -v head="$2" 'BEGIN { level = index(head, " ") - 1 }
    $0 == head { on = 1; next }
    on && match($0, /^#+ /) && RLENGTH - 1 <= level { exit }
    on { print }' "$1"
}

listener_port() {
  local port="" _
  for _ in $(seq 100); do
    port=$(sed -n 's/^.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$1")
    [[ -n $port ]] && break
    sleep 0.1
  done
  echo "$port"
}
