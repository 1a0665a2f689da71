# bash completion for trelvik: its subcommands, their options, and the values that have a
# fixed form (files for --file, folders for --save=, SVG files for --plot, "max" for --rate).

_trelvik() {
  local cur prev words cword split
  _init_completion -s || return

  local subcommands="send batch listen"
  local global="-h --help --version"
  local sub="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      send | batch | listen)
        sub=${words[i]}
        break
        ;;
    esac
  done

  # Values of the option just typed.
  case $prev in
    --file)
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
    --rate)
      mapfile -t COMPREPLY < <(compgen -W "max" -- "$cur")
      return
      ;;
    --host | --bind | --port | --threads | --interval | --duration | --count | --receivers)
      return
      ;;
  esac

  local options
  case $sub in
    send) options="-h --help --host --port --gzip --save --save= --file" ;;
    batch)
      options="-h --help --host --port --threads --interval --duration --count --rate --json
               --plot"
      ;;
    listen)
      options="-h --help --bind --port --duration --count --print --json --plot --receivers"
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
