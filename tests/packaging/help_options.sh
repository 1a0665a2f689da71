# Sourced by the packaging tests: what the real --help output of trelvik offers, so that the
# manual page and the completion are checked against the program rather than a copy of it.
#   help_subcommands TRELVIK        the subcommand names, one a line
#   help_options TRELVIK [SUB ...]  every option name (-x and --long), one a line

help_subcommands() {
  "$1" --help |
    awk '/^Subcommands:/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [a-z]/ { print $1 }'
}

# Option rows start with exactly two spaces and a dash; wrapped descriptions are indented
# further. The row's first word holds the names, comma-separated, maybe with "[=VALUE]".
help_options() {
  local trelvik=$1
  shift
  "$trelvik" "$@" --help | awk '/^  -/ {
      n = split($1, names, ",")
      for (i = 1; i <= n; i++) { sub(/\[?=.*/, "", names[i]); print names[i] }
    }'
}

# Fails the test when a list that the checks rely on came out empty (a changed help layout
# would otherwise pass every check vacuously).
require_some() {
  local what=$1 list=$2
  if [[ -z $list ]]; then
    echo "FAIL: no $what found in the --help output" >&2
    exit 1
  fi
}
