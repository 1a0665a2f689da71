# Sourced by the scripts and tests that need X displays on a machine other runs share:
#   xvfb_start [ARGS...]  an Xvfb of this run's own (ARGS go to Xvfb); sets DISPLAY
#   xvfb_stop             stop it (safe to call when none runs)
#   display_hold          a display number that stays without a server until display_release;
#                         sets trelvik_held_display (":N")
#   display_release
# Both take numbers from :4321 up, each claimed through its lock file, as X servers claim
# theirs. Xvfb -displayfd is not used: two of them starting together can take the same number,
# and the loser removes the winner's socket as it gives up.
trelvik_display_first=4321
trelvik_display_last=4999
trelvik_xvfb_pid=
trelvik_held_display=

# A server runs there, or left its lock behind, or shows only an abstract socket (one of
# another /tmp).
display_taken() {
  local n=$1
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && return 0
  grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null
}

xvfb_start() {
  local n i pid
  for ((n = trelvik_display_first; n <= trelvik_display_last; n++)); do
    display_taken "$n" && continue
    Xvfb ":$n" -nolisten tcp "$@" >/dev/null 2>&1 &
    pid=$!
    # Ready once its lock names it and its socket is there; it ends at once when another
    # server won the number first.
    for ((i = 0; i < 600; i++)); do
      if [[ -S /tmp/.X11-unix/X$n && $(tr -dc 0-9 </tmp/.X$n-lock 2>/dev/null) == "$pid" ]]; then
        trelvik_xvfb_pid=$pid
        export DISPLAY=:$n
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      echo "xvfb: Xvfb on :$n was not ready after 60 s" >&2
      return 1
    fi
    wait "$pid" 2>/dev/null || true
  done
  echo "xvfb: no display from :$trelvik_display_first to :$trelvik_display_last is free" >&2
  return 1
}

xvfb_stop() {
  if [[ -n $trelvik_xvfb_pid ]]; then
    kill "$trelvik_xvfb_pid" 2>/dev/null || true
    wait "$trelvik_xvfb_pid" 2>/dev/null || true
    trelvik_xvfb_pid=
  fi
}

# The lock names this shell, so no X server starts on the number while it lives.
display_hold() {
  local n
  for ((n = trelvik_display_first; n <= trelvik_display_last; n++)); do
    display_taken "$n" && continue
    if (set -C; printf '%10d\n' $$ >"/tmp/.X$n-lock") 2>/dev/null; then
      trelvik_held_display=:$n
      return 0
    fi
  done
  echo "xvfb: no display from :$trelvik_display_first to :$trelvik_display_last is free" >&2
  return 1
}

display_release() {
  if [[ -n $trelvik_held_display ]]; then
    rm -f "/tmp/.X${trelvik_held_display#:}-lock"
    trelvik_held_display=
  fi
}
