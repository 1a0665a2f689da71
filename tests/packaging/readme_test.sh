#!/usr/bin/env bash
# The README's first screen as a newcomer follows it: the install commands are setup.sh's real
# modes and the PATH line names the folder the default build puts the programs in, where man
# finds the manual page too, and the contents list links every section; then the "First run"
# commands run as written (a receiver in the background, the send and the batch), with only the
# port changed to a free one, and every output the text quotes ("prints `...`") is a line they
# really print.
#   readme_test.sh SOURCE_DIR BIN_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
root=$(realpath "$1") bin=$(realpath "$2")
readme=$root/README.md
work=$(mktemp -d)
trap 'kill "${listener:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

# The lines of a "## " section, and the shell lines of its fenced blocks.
section() {
  section_of "$readme" "## $1"
}
commands() {
  awk '/^```/ { inside = !inside; if (inside) n++; next } inside && n == want { print }' want="$2" <<<"$1" |
    sed 's/ *#.*$//; /^$/d'
}

# The first screen: install and first run within the first 60 lines.
end=$(awk '/^## First run$/ { on = 1; next } on && /^## / { end = NR - 1; exit }
           END { if (on) print (end ? end : NR) }' "$readme")
[[ -n $end ]] || fail "the README has no '## First run' section"
((${end:-999} <= 60)) || fail "the first run ends on line $end, past the first screen"

# The two setup commands are the README's first commands.
first_block=$(commands "$(cat "$readme")" 1)
[[ $(head -n 2 <<<"$first_block") == $'./setup.sh --run\n./setup.sh --test' ]] ||
  fail "the README's first commands are not ./setup.sh --run and --test: $first_block"

# The contents list at the top links every section, and every link there is a section (as
# GitHub makes anchors: lower case, spaces to hyphens, other punctuation dropped).
contents=$(awk '/^Contents:/ { on = 1 } on && /^$/ { exit } on' "$readme")
[[ -n $contents ]] || fail "the README has no contents list"
anchors=$(sed -n 's/^###* //p' "$readme" | sed '/^#!/d' | tr '[:upper:]' '[:lower:]' |
  sed 's/[^a-z0-9 -]//g; s/ /-/g')
linked=$(grep -oE '\(#[a-z0-9-]+\)' <<<"$contents" | tr -d '()#')
for anchor in $anchors; do
  grep -qx -- "$anchor" <<<"$linked" || fail "the contents list lacks the section #$anchor"
done
for anchor in $linked; do
  grep -qx -- "$anchor" <<<"$anchors" || fail "the contents list links #$anchor, which is no section"
done

install=$(section Install)
modes=$(grep -oE '^\./setup\.sh --[a-z-]+' <<<"$install" | sed 's/.* //')
[[ $(echo $modes) == "--run --test" ]] || fail "the install commands are [$(echo $modes)], not --run and --test"
help=$("$root/setup.sh" --help)
for mode in $modes; do
  grep -qE "^  $mode " <<<"$help" || fail "setup.sh --help has no mode $mode"
done
path_dir=$(sed -n 's|^export PATH="\$PWD/\([^:]*\):\$PATH".*|\1|p' <<<"$install")
[[ -n $path_dir ]] || fail "the install block does not put the build on PATH"
# setup.sh builds the default preset, whose programs go to its binaryDir's bin/.
default_dir=$(awk '/"name": "default"/ { on = 1 } on && /"binaryDir"/ { print; exit }' "$root/CMakePresets.json" |
  sed 's/.*"\${sourceDir}\/\([^"]*\)".*/\1/')
[[ $path_dir == "$default_dir/bin" ]] ||
  fail "the README's PATH names $path_dir; setup.sh's build puts the programs in $default_dir/bin"

# `man trelvik`, which the first run points to, finds the build's page from that PATH (man
# looks beside each folder on PATH).
page=$(env -u MANPATH PATH="$bin:$PATH" man -w trelvik 2>&1) ||
  fail "with the build on PATH, man trelvik finds nothing: $page"
[[ $page == "$(dirname "$bin")"/* ]] || fail "with the build on PATH, man trelvik finds $page"

first=$(section "First run")
listen=$(commands "$first" 1)
others=$(commands "$first" 2)
[[ $listen == "trelvik listen --port 7000" ]] || fail "the first block is '$listen', not one listen"
[[ $(wc -l <<<"$others") == 2 ]] || fail "the second block is not the send and the batch: $others"
export PATH=$bin:$PATH

# The receiver as written, on a free port instead of 7000; the others to that port.
eval "exec ${listen/--port 7000/--port 0}" >"$work/listen.out" 2>"$work/listen.err" &
listener=$!
port=$(listener_port "$work/listen.err")
[[ -n $port ]] || { fail "the receiver named no port: $(cat "$work/listen.err")"; exit 1; }
while IFS= read -r line; do
  eval "${line//7000/$port}" >>"$work/others.out" 2>&1 || fail "'$line' failed: $(cat "$work/others.out")"
done <<<"$others"
# A background job of a script ignores SIGINT; SIGTERM ends listen as Ctrl+C does.
kill -TERM "$listener"
wait "$listener" || fail "listen did not end cleanly when stopped: $(cat "$work/listen.err")"
listener=
cat "$work/listen.err" "$work/listen.out" "$work/others.out" >"$work/all.out"

# Each quoted output: "..." stands for the rest, timings may differ, 7000 is the port taken.
grep -oE '`(trelvik listen: |sent |received |JSON objects )[^`]*`' <<<"$first" | tr -d '`' |
  while IFS= read -r quote; do
    perl -e '
      my ($quote, $port, $file) = @ARGV;
      my $re = quotemeta $quote;
      $re =~ s/\\\.\\\.\\\./.*/g;
      $re =~ s/7000/$port/g;
      $re =~ s/\d+\\\.\d+/[0-9.]+/g;
      $re =~ s/\\\(\d+\\\/s\\\)/\\([0-9.]+\/s\\)/g;
      open my $in, "<", $file or die;
      while (<$in>) { exit 0 if /$re/ }
      exit 1' "$quote" "$port" "$work/all.out" || echo "$quote"
  done >"$work/missing"
[[ ! -s $work/missing ]] ||
  fail "the README quotes outputs the commands did not print: $(cat "$work/missing"); they printed: $(cat "$work/all.out")"

((failures == 0)) || exit 1
echo "readme: the first screen's commands run as written and print what it quotes"
