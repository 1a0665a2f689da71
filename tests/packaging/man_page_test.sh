#!/usr/bin/env bash
# Every option that trelvik's --help offers is a documented item of the manual page: the top
# level's under GLOBAL OPTIONS, each subcommand's in that subcommand's section (options the
# top level also has, such as --help, are documented once, globally).
#   man_page_test.sh TRELVIK PAGE.scd PAGE.1
set -euo pipefail
trelvik=$1 source=$2 roff=$3
source "$(dirname "${BASH_SOURCE[0]}")/help_options.sh"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The lines of one section: from its heading to the next heading.
section() {
  awk -v head="$1" '$0 == head { on = 1; next } on && /^#/ { exit } on { print }' "$source"
}

# An item's term line starts with the bold name, e.g. "*--port* _PORT_" or "*-h*, *--help*".
check_items() {
  local where=$1 text=$2
  shift 2
  local option
  for option in "$@"; do
    grep -E '^\*' <<<"$text" | grep -qF -- "*$option*" || fail "$option is not an item under $where"
  done
}

mapfile -t global < <(help_options "$trelvik")
require_some "top-level options" "${global[*]}"
check_items "GLOBAL OPTIONS" "$(section '# GLOBAL OPTIONS')" "${global[@]}"

mapfile -t subcommands < <(help_subcommands "$trelvik")
require_some "subcommands" "${subcommands[*]}"
for sub in "${subcommands[@]}"; do
  text=$(section "## $sub")
  [[ -n $text ]] || { fail "no section '## $sub'"; continue; }
  mapfile -t all < <(help_options "$trelvik" "$sub")
  require_some "options of $sub" "${all[*]}"
  # help has only --help, which the top level documents.
  mapfile -t own < <(printf '%s\n' "${all[@]}" | grep -vxF -f <(printf '%s\n' "${global[@]}"))
  ((${#own[@]} == 0)) || check_items "## $sub" "$text" "${own[@]}"
done

# The page that the build made from the source is there and is a manual page of section 1.
grep -q '^\.TH "trelvik" "1"' "$roff" || fail "$roff is not the section 1 page of trelvik"

((failures == 0)) || exit 1
echo "man page: ${#global[@]} global options and ${#subcommands[@]} subcommands covered"
