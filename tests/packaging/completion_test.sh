#!/usr/bin/env bash
# Drives the bash completion of trelvik the way bash does (COMP_WORDS, COMP_CWORD, the
# completion function, COMPREPLY) and checks it against trelvik's real --help output: every
# subcommand and every option completes, and nothing is offered that the program lacks.
#   completion_test.sh TRELVIK COMPLETION_SCRIPT BASH_COMPLETION
set -uo pipefail
trelvik=$1 script=$2 framework=$3
source "$(dirname "${BASH_SOURCE[0]}")/help_options.sh"

source "$framework"
source "$script"
# compopt only works while readline runs a completion; here it only has to be harmless.
compopt() { :; }

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# Completes the end of a command line as bash would and prints the offers, one a line, sorted.
# The words are split as readline splits them: at blanks, and around "=" (COMP_WORDBREAKS).
complete_line() {
  COMP_LINE=$1
  COMP_POINT=${#COMP_LINE}
  local spaced=${COMP_LINE//=/ = }
  read -ra COMP_WORDS <<<"$spaced"
  [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _trelvik trelvik "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort -u
}

# The offers at the end of LINE are exactly the lines of EXPECTED.
expect_offers() {
  local expected=$1 line=$2 got
  got=$(complete_line "$line")
  [[ $got == "$(sort -u <<<"$expected" | sed '/^$/d')" ]] ||
    fail "'$line' offers [$(echo $got)], expected [$(echo $expected)]"
}

subcommands=$(help_subcommands "$trelvik")
global=$(help_options "$trelvik")
require_some "subcommands" "$subcommands"
require_some "top-level options" "$global"

expect_offers "$subcommands" "trelvik "
expect_offers "$global" "trelvik -"

for sub in $subcommands; do
  options=$(help_options "$trelvik" "$sub")
  require_some "options of $sub" "$options"
  # "--save=" is offered beside "--save" for its folder form; it is the same option.
  got=$(complete_line "trelvik $sub -" | sed 's/=$//' | sort -u)
  [[ $got == "$(sort -u <<<"$options")" ]] ||
    fail "trelvik $sub - offers [$(echo $got)], --help lists [$(echo $options)]"
  # Options keep completing after other options and their values.
  first=$(head -1 <<<"$options")
  last=$(tail -1 <<<"$options")
  grep -qxF -- "$last" <(complete_line "trelvik $sub --port 7000 $first ${last:0:3}") ||
    fail "trelvik $sub ... ${last:0:3} does not offer $last"
done

# Values with a fixed form.
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/saves"
touch "$folder/record.json" "$folder/readme.txt" "$folder/rates.svg"
expect_offers "$folder/record.json
$folder/readme.txt" "trelvik send --file $folder/re"
expect_offers "$folder/saves
$folder/rates.svg" "trelvik listen --plot $folder/"
expect_offers "$folder/saves" "trelvik send --gzip --save=$folder/"
expect_offers "max" "trelvik batch --rate m"
expect_offers "max" "trelvik batch -w 4 -r "
expect_offers "$folder/record.json" "trelvik batch -f $folder/rec"
expect_offers "" "trelvik listen --port "
# help takes one subcommand name.
expect_offers "send" "trelvik help se"
expect_offers "" "trelvik help send "
# After a bare --save comes the next argument, not a folder.
expect_offers "--file" "trelvik send --gzip --save --fi"

((failures == 0)) || exit 1
echo "completion: $(wc -w <<<"$subcommands") subcommands and their options complete"
