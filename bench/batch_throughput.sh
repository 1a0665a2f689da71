#!/usr/bin/env bash
# Batch throughput on loopback, three senders in one run:
#   - trelvik batch --threads 1 --rate max (two workers, a fresh record per datagram) against
#     trelvik listen;
#   - a bare loop of two threads sending one fixed record (bare_udp_sender) against trelvik
#     listen, one datagram per call and 32 per call;
#   - iperf3 -u -l 306 -b 0 -P 2 against iperf3 -s, when iperf3 is installed.
# Prints datagrams per second and CPU time per datagram of each sender, and the ratios.
#   bench/batch_throughput.sh [BIN_DIR] [SECONDS]     (BIN_DIR default: build/default/bin)
# KEEP_WORK=1 keeps the folder with every output for a look afterwards.
set -euo pipefail

bin=${1:-build/default/bin}
seconds=${2:-5}
trelvik=$bin/trelvik
bare=$bin/bare_udp_sender
for program in "$trelvik" "$bare"; do
  [[ -x $program ]] || { echo "batch_throughput: $program is not built" >&2; exit 2; }
done

work=$(mktemp -d)
listener=""
cleanup() {
  [[ -n $listener ]] && kill "$listener" 2>/dev/null || true
  [[ -n ${KEEP_WORK:-} ]] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

# A number from a one-line JSON object of flat members.
field() { sed -n "s/.*\"$2\":\([0-9.]*\).*/\1/p" "$1"; }

# Starts trelvik listen on a free port; sets listener (its pid) and port.
start_listener() {
  "$trelvik" listen --port 0 --json >"$work/$1.listen" 2>"$work/$1.listen.err" &
  listener=$!
  port=""
  for _ in $(seq 200); do
    port=$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$work/$1.listen.err")
    [[ -n $port ]] && return
    sleep 0.05
  done
  echo "batch_throughput: the listener did not start" >&2
  exit 1
}

stop_listener() {
  kill -INT "$listener"
  wait "$listener" || true
  listener=""
}

# Runs a command, its output to $work/NAME.out, its user and system CPU seconds to $work/NAME.cpu.
measure() {
  local name=$1
  shift
  local TIMEFORMAT='%U %S'
  { time "$@" >"$work/$name.out" 2>"$work/$name.err"; } 2>"$work/$name.cpu"
}

# name datagrams seconds -> "rate cpu_us_per_datagram" into $work/NAME.figures
figures() {
  read -r user system <"$work/$1.cpu"
  awk -v n="$2" -v s="$3" -v u="$user" -v y="$system" \
    'BEGIN { printf "%.0f %.3f\n", n / s, (u + y) * 1e6 / n }' >"$work/$1.figures"
}

start_listener trelvik
measure trelvik "$trelvik" batch --port "$port" --threads 1 --rate max --duration "$seconds" --json
stop_listener
figures trelvik "$(field "$work/trelvik.out" sent)" "$(field "$work/trelvik.out" elapsed_seconds)"

start_listener bare
measure bare "$bare" "$port" 2 "$seconds"
stop_listener
figures bare "$(field "$work/bare.out" sent)" "$(field "$work/bare.out" elapsed_seconds)"
payload=$(field "$work/bare.out" payload_bytes)

start_listener burst
measure burst "$bare" "$port" 2 "$seconds" 32
stop_listener
figures burst "$(field "$work/burst.out" sent)" "$(field "$work/burst.out" elapsed_seconds)"

have_iperf=0
if command -v iperf3 >/dev/null; then
  iperf_port=$((20000 + RANDOM % 20000))
  iperf3 -s -1 -B 127.0.0.1 -p "$iperf_port" >"$work/iperf.server" 2>&1 &
  server=$!
  sleep 0.5
  if measure iperf iperf3 -c 127.0.0.1 -p "$iperf_port" -u -l 306 -b 0 -P 2 -t "$seconds"; then
    # The "[SUM] ... 0/N (0%) sender" line holds the datagrams sent.
    sent=$(awk '/^\[SUM\].*sender/ { for (i = 1; i <= NF; ++i) if ($i ~ /^[0-9]+\/[0-9]+$/) { split($i, p, "/"); print p[2] } }' "$work/iperf.out")
    [[ -z $sent ]] && sent=$(awk '/sender/ { for (i = 1; i <= NF; ++i) if ($i ~ /^[0-9]+\/[0-9]+$/) { split($i, p, "/"); print p[2] } }' "$work/iperf.out" | tail -1)
    if [[ -n $sent ]]; then
      figures iperf "$sent" "$seconds"
      have_iperf=1
    fi
  fi
  wait "$server" 2>/dev/null || true
fi

row() {
  read -r rate cpu <"$work/$1.figures"
  printf "%-48s %12s %10s\n" "$2" "$rate" "$cpu"
}
ratio() {
  read -r r1 c1 <"$work/$1.figures"
  read -r r2 c2 <"$work/$2.figures"
  awk -v r1="$r1" -v r2="$r2" -v c1="$c1" -v c2="$c2" -v what="$3" \
    'BEGIN { printf "%-48s %12.3f %10.3f\n", what, r1 / r2, c1 / c2 }'
}

echo "loopback, ${payload}-byte records (iperf3: 306 bytes), ${seconds} s per sender"
printf "%-48s %12s %10s\n" "sender" "datagrams/s" "CPU us/dg"
row trelvik "trelvik batch --threads 1 --rate max"
row bare "bare loop, 2 threads, 1 datagram per call"
row burst "bare loop, 2 threads, 32 datagrams per call"
((have_iperf)) && row iperf "iperf3 -u -l 306 -b 0 -P 2"
ratio trelvik bare "ratio trelvik / bare loop, 1 per call"
ratio trelvik burst "ratio trelvik / bare loop, 32 per call"
((have_iperf)) && ratio trelvik iperf "ratio trelvik / iperf3"
echo "trelvik listen during the batch: received $(field "$work/trelvik.listen" received)," \
  "dropped $(field "$work/trelvik.listen" dropped)"
