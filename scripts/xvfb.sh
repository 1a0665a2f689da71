# Sourced by the scripts and tests that need X displays on a machine other runs share:
#   xvfb_start [ARGS...]  an Xvfb of this run's own (ARGS go to Xvfb); sets DISPLAY
#   xvfb_stop             stop it (safe to call when none runs)
#   display_hold          a display number that stays without a server until display_release;
#                         sets trelvik_held_display (":N")
#   display_release
trelvik_xvfb_pid=
trelvik_held_display=

# Xvfb picks a free number itself (-displayfd) and writes it once it takes connections, so
# runs side by side never share one; a loaded machine may take a while.
xvfb_start() {
  local number_file i number
  number_file=$(mktemp)
  Xvfb -displayfd 3 -nolisten tcp "$@" 3>"$number_file" >/dev/null 2>&1 &
  trelvik_xvfb_pid=$!
  for ((i = 0; i < 600; i++)); do
    [[ -s $number_file ]] && break
    kill -0 "$trelvik_xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  number=$(tr -dc 0-9 <"$number_file")
  rm -f "$number_file"
  if [[ -z $number ]]; then
    echo "xvfb: Xvfb did not start" >&2
    xvfb_stop
    return 1
  fi
  export DISPLAY=:$number
}

xvfb_stop() {
  if [[ -n $trelvik_xvfb_pid ]]; then
    kill "$trelvik_xvfb_pid" 2>/dev/null || true
    wait "$trelvik_xvfb_pid" 2>/dev/null || true
    trelvik_xvfb_pid=
  fi
}

# Numbers from :4321 up, far above those Xvfb -displayfd and desktops take. The lock names this
# shell, so no X server starts on the number while it lives; one already there, or its lock
# left behind, or a server seen only by its abstract socket (another /tmp) passes the number by.
display_taken() {
  local n=$1
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && return 0
  grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null
}

display_hold() {
  local n
  for ((n = 4321; n <= 4999; n++)); do
    display_taken "$n" && continue
    if (set -C; printf '%10d\n' $$ >"/tmp/.X$n-lock") 2>/dev/null; then
      trelvik_held_display=:$n
      return 0
    fi
  done
  echo "xvfb: no display from :4321 to :4999 is free" >&2
  return 1
}

display_release() {
  if [[ -n $trelvik_held_display ]]; then
    rm -f "/tmp/.X${trelvik_held_display#:}-lock"
    trelvik_held_display=
  fi
}
