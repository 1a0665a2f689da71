#!/usr/bin/env bash
# The manual page against the program itself: every option that trelvik's --help offers is a
# documented item (the top level's under GLOBAL OPTIONS, each subcommand's in that subcommand's
# section; options the top level also has, such as --help, are documented once, globally);
# every range an option's help gives ("1 to 100") is in that option's item; every key of the
# JSON summaries of a real batch and listen on loopback is named in its subcommand's section;
# the largest datagrams that send names in its refusals are the page's; and the page renders
# without a warning under the C locale.
#   man_page_test.sh TRELVIK PAGE.scd PAGE.1
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
trelvik=$1 source=$2 roff=$3
work=$(mktemp -d)
trap 'kill "${listener:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
source "$(dirname "${BASH_SOURCE[0]}")/help_options.sh"

# The lines of one section of the page: from its heading to the next.
section() {
  section_of "$source" "$1"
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

# The lines of one item in a section: from its term line (which names option) to the next.
item() {
  local text=$1 option=$2
  awk -v opt="*$option*" '
    /^\*/ { on = (index($0, opt) > 0); if (on) { print; next } }
    on { print }' <<<"$text"
}

# Ranges in the help of each option (its row and the lines wrapped under it).
help_ranges() {
  "$trelvik" "$@" --help | awk '
    /^  -/ { n = split($1, names, ","); name = names[n]; sub(/\[?=.*/, "", name) }
    /^  [^ -]/ { name = "" }
    /^[^ ]/ { name = "" }
    name != "" {
      line = $0
      while (match(line, /[0-9][0-9,]* to [0-9][0-9,]*/)) {
        print name "\t" substr(line, RSTART, RLENGTH)
        line = substr(line, RSTART + RLENGTH)
      }
    }'
}
for sub in "${subcommands[@]}"; do
  text=$(section "## $sub")
  while IFS=$'\t' read -r option range; do
    [[ -n $option ]] || continue
    # The page writes thousands with commas and may break a range across lines.
    man_text=$(item "$text" "$option" | tr -d ',' | tr -s ' \t\n' ' ')
    [[ $man_text == *"${range//,/}"* ]] ||
      fail "$sub $option: --help says '$range', its item on the page does not"
  done < <(help_ranges "$sub")
done

# The keys of real summaries: a listener on a free loopback port and a batch sent to it.
"$trelvik" listen --port 0 --count 2 --json >"$work/listen.json" 2>"$work/listen.err" &
listener=$!
port=$(listener_port "$work/listen.err")
[[ -n $port ]] || fail "the listener named no port: $(cat "$work/listen.err")"
"$trelvik" batch --port "$port" --count 2 --json >"$work/batch.json" ||
  fail "batch failed: $(cat "$work/batch.json")"
wait "$listener" || fail "listen failed: $(cat "$work/listen.err")"
listener=
# Top-level keys are lower-case words; nested ones (per_source's addresses) are not.
summary_keys() {
  grep '"record":"summary"' "$1" | tail -n 1 | grep -oE '"[a-z_]+":' | tr -d '":' | sort -u
}
for sub in batch listen; do
  mapfile -t keys < <(summary_keys "$work/$sub.json")
  require_some "keys in the summary of $sub" "${keys[*]}"
  text=$(section "## $sub")
  for key in "${keys[@]}"; do
    grep -qF -- "*$key*" <<<"$text" || fail "the $sub summary's key $key is not on the page"
  done
done

# The largest text send takes, per family, as its refusals name it ("at most 65507").
for family in -4 -6; do
  # Refused before anything is sent (the port does not matter).
  limit=$({ head -c 70000 /dev/zero | tr '\0' x | "$trelvik" send "$family" -p 9 - 2>&1 || true; } |
    sed -n 's/.*carries at most \([0-9]*\).*/\1/p')
  [[ -n $limit ]] || { fail "send $family named no limit for a 70,000-byte text"; continue; }
  with_commas=$(printf "%'d" "$limit" 2>/dev/null || echo "$limit")
  [[ $with_commas == *,* ]] || with_commas=${limit:0:${#limit}-3},${limit: -3}
  section '## send' | tr -s ' \t\n' ' ' | grep -qF -- "$with_commas" ||
    fail "send $family carries at most $limit bytes; the page does not say $with_commas"
done

# Rendered as man renders it under the C locale (preconv, then the ASCII device): no troff
# warning, and every Chinese label's meaning still there in words.
command -v groff >/dev/null || fail "groff is missing (./setup.sh installs groff-base)"
warnings=$(LC_ALL=C groff -ww -k -man -Tascii "$roff" 2>&1 >/dev/null || true)
[[ -z $warnings ]] || fail "groff warns about the page under LC_ALL=C: $warnings"
ascii=$(LC_ALL=C groff -k -man -Tascii "$roff" 2>/dev/null | tr -s ' \n' ' ')
for meaning in '"Send: success!"' '"Send: failed!"' '"Sent so far:"' '"Cancel"' '"About Trelvik"'; do
  grep -qF -- "$meaning" <<<"$ascii" || fail "under LC_ALL=C the page lacks $meaning"
done

# The page that the build made from the source is there and is a manual page of section 1.
grep -q '^\.TH "trelvik" "1"' "$roff" || fail "$roff is not the section 1 page of trelvik"

((failures == 0)) || exit 1
echo "man page: ${#global[@]} global options and ${#subcommands[@]} subcommands covered"
