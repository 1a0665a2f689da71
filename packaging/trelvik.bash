# bash completion for trelvik: its subcommands, their options, and the values that have a
# fixed form (files for --file, --from-file, --listen, --manifest, --replay and the inputs of
# merge and check, folders for --save=, SVG files for --plot, "max" for --rate, the words of
# --send-path, --receive-path, --format and --compare).

_trelvik() {
  local cur prev words cword split
  _init_completion -s || return

  local subcommands="send batch listen merge check help"
  local global="-h --help -V --version --verbose -J --json"
  local sub="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      send | batch | listen | merge | check | help)
        sub=${words[i]}
        break
        ;;
    esac
  done

  # Values of the option just typed.
  case $prev in
    -f | --file | --from-file | --listen | -m | --manifest | --replay)
      _filedir
      return
      ;;
    --plot)
      _filedir svg
      return
      ;;
    --save)
      # Only "--save=DIR" takes a folder; after a bare --save comes the next argument.
      if $split; then
        _filedir -d
        return
      fi
      ;;
    -r | --rate)
      mapfile -t COMPREPLY < <(compgen -W "max" -- "$cur")
      return
      ;;
    --send-path)
      mapfile -t COMPREPLY < <(compgen -W "auto segmented batched single" -- "$cur")
      return
      ;;
    --repeat-order)
      mapfile -t COMPREPLY < <(compgen -W "interleaved in-turn" -- "$cur")
      return
      ;;
    --format)
      mapfile -t COMPREPLY < <(compgen -W "lines length-prefixed auto" -- "$cur")
      return
      ;;
    --compare)
      mapfile -t COMPREPLY < <(compgen -W "bytes values" -- "$cur")
      return
      ;;
    --receive-path)
      mapfile -t COMPREPLY < <(compgen -W "auto coalesced plain" -- "$cur")
      return
      ;;
    -H | --host | -B | --bind | -p | --port | -w | --workers | --threads | --interval | \
      -d | --duration | -c | --count | --report-interval | --receivers | --shard | --ramp | \
      --step-seconds | --max-loss | --start-at | --start-tolerance | --repeat)
      return
      ;;
  esac

  local options
  case $sub in
    send)
      options="-h --help -H --host -4 -6 -p --port -B --bind -z --gzip -q --quiet --save --save= -f --file"
      ;;
    batch)
      options="-h --help -H --host -4 -6 -p --port -B --bind -w --workers --threads --interval
               -d --duration -c --count -r --rate -f --from-file --loop -z --gzip -J --json
               --report-interval --csv --plot --metrics --metrics-linger --manifest --shard
               --start-at --start-tolerance --ramp --step-seconds
               --max-loss --no-early-stop --repeat --repeat-order -q --quiet --send-path"
      ;;
    help)
      # trelvik help SUBCOMMAND: one subcommand, then nothing more.
      if [[ $cur != -* ]]; then
        ((cword == i + 1)) && mapfile -t COMPREPLY < <(compgen -W "${subcommands/help/}" -- "$cur")
        return
      fi
      options="-h --help"
      ;;
    listen)
      options="-h --help -B --bind -4 -6 -p --port -d --duration -c --count --print -J --json
               --report-interval --csv --plot --metrics --metrics-linger -q --quiet --receivers
               --sources --receive-path"
      ;;
    check)
      options="-h --help -m --manifest --format --compare --replay -J --json --plot --max-loss
               -q --quiet"
      # The manifests and stores are files.
      if [[ $cur != -* ]]; then
        _filedir
        return
      fi
      ;;
    merge)
      options="-h --help --listen --max-loss --start-tolerance -J --json -q --quiet"
      # The inputs are files.
      if [[ $cur != -* ]]; then
        _filedir
        return
      fi
      ;;
    *)
      if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$global" -- "$cur")
      else
        mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
      fi
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
  fi
}
complete -F _trelvik trelvik
