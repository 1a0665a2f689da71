#!/usr/bin/env bash
# Receiving throughput on loopback: a flat-out trelvik batch into the bare receiving loop
# (bare_udp_receiver: batches into a buffer, no checks) on one thread, the bare loop on as many
# threads as listen receives on, and trelvik listen (every datagram judged); then each one's
# zero-drop rate: the highest batch --rate at which nothing was lost over SECONDS, found by
# stepping the rate up (a failed step is tried once more, as the machine is shared). The
# receivers take turns at each step, so all see the same load.
#   bench/listen_throughput.sh [BIN_DIR] [SECONDS]     (BIN_DIR default: build/default/bin)
# LISTEN=/path/to/trelvik measures another build's listen, OLD=/path/to/trelvik adds one more
# listen to the turns (an earlier build, for before-and-after figures); RATES="..." the steps;
# THREADS sets the batch threads (default 15); RECEIVERS listen's --receivers (default: its
# own); KEEP_WORK=1 keeps every output.
set -euo pipefail

bin=${1:-build/default/bin}
seconds=${2:-3}
trelvik=$bin/trelvik
listen=${LISTEN:-$trelvik}
bare=$bin/bare_udp_receiver
threads=${THREADS:-15}
receivers=${RECEIVERS:-}
rates=${RATES:-"200000 300000 400000 500000 600000 700000 800000 900000 1000000 1100000 1200000 1300000 1400000 1500000"}
for program in "$trelvik" "$listen" "$bare"; do
  [[ -x $program ]] || { echo "listen_throughput: $program is not built" >&2; exit 2; }
done

work=$(mktemp -d)
receiver=""
cleanup() {
  [[ -n $receiver ]] && kill "$receiver" 2>/dev/null || true
  [[ -n ${KEEP_WORK:-} ]] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

field() { sed -n "s/.*\"$2\":\([0-9.]*\).*/\1/p" "$1"; }
ticks=$(getconf CLK_TCK)

# start_receiver plain1|plainN|listen NAME: sets receiver (pid) and port.
start_receiver() {
  # A file left by an earlier run would name its port.
  rm -f "$work/$2.recv.err"
  case $1 in
    plain1) "$bare" 0 1 >"$work/$2.recv" 2>"$work/$2.recv.err" & ;;
    plainN) "$bare" 0 "$listen_receivers" >"$work/$2.recv" 2>"$work/$2.recv.err" & ;;
    old) "$OLD" listen --port 0 --json >"$work/$2.recv" 2>"$work/$2.recv.err" & ;;
    listen)
      "$listen" listen --port 0 --json ${receivers:+--receivers "$receivers"} \
        >"$work/$2.recv" 2>"$work/$2.recv.err" &
      ;;
  esac
  receiver=$!
  port=""
  for _ in $(seq 200); do
    port=$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$work/$2.recv.err" 2>/dev/null)
    [[ -n $port ]] && return
    sleep 0.05
  done
  echo "listen_throughput: the receiver did not start" >&2
  exit 1
}

# Stops the receiver; its CPU seconds go to $work/NAME.cpu.
stop_receiver() {
  read -r -a stat <"/proc/$receiver/stat"
  awk -v u="${stat[13]}" -v s="${stat[14]}" -v t="$ticks" 'BEGIN { print (u + s) / t }' \
    >"$work/$1.cpu"
  kill -INT "$receiver"
  wait "$receiver" || true
  receiver=""
}

# run plain|listen NAME RATE: one batch into a fresh receiver. Prints "sent received".
run() {
  start_receiver "$1" "$2"
  "$trelvik" batch --port "$port" --threads "$threads" --rate "$3" --duration "$seconds" --json \
    >"$work/$2.batch" 2>"$work/$2.batch.err"
  sleep 0.2
  stop_receiver "$2"
  [[ -s $work/$2.recv ]] || { echo "listen_throughput: no summary from the receiver" >&2; exit 1; }
  echo "$(field "$work/$2.batch" sent) $(field "$work/$2.recv" received)"
}

lost() { awk -v s="$1" -v r="$2" 'BEGIN { exit !(r < s) }'; }

# How many threads listen receives on, from a short run of its own.
start_receiver listen probe
stop_receiver probe
listen_receivers=$(field "$work/probe.recv" receivers)
listen_receivers=${listen_receivers:-1}

echo "loopback, batch --threads $threads into each receiver, ${seconds} s per step;" \
  "listen on $listen_receivers threads"
printf "%-34s %12s %12s %12s %10s\n" "run" "sent" "received" "lost" "CPU us/dg"
report() {
  read -r sent got <<<"$2"
  printf "%-34s %12s %12s %12s %10s\n" "$1" "$sent" "$got" "$((sent - got))" \
    "$(awk -v c="$(cat "$work/$3.cpu")" -v n="$got" 'BEGIN { printf "%.3f", n ? c * 1e6 / n : 0 }')"
}
names() {
  case $1 in
    plain1) echo "plain loop, 1 thread" ;;
    plainN) echo "plain loop, $listen_receivers threads" ;;
    listen) echo "listen" ;;
    old) echo "earlier listen" ;;
  esac
}
who_all="plain1 plainN listen"
[[ $listen_receivers == 1 ]] && who_all="plain1 listen"
[[ -n ${OLD:-} ]] && who_all="$who_all old"
for who in $who_all; do
  report "$(names $who), flat out" "$(run "$who" "max-$who" max)" "max-$who"
done

declare -A best going
for who in $who_all; do best[$who]=0; going[$who]=1; done
for rate in $rates; do
  any=0
  for who in $who_all; do
    ((going[$who])) || continue
    any=1
    result=$(run "$who" "$who-$rate" "$rate")
    if lost $result; then
      report "$(names $who) at $rate (lost; again)" "$result" "$who-$rate"
      result=$(run "$who" "$who-$rate" "$rate")
    fi
    report "$(names $who) at $rate" "$result" "$who-$rate"
    if lost $result; then going[$who]=0; else best[$who]=$rate; fi
  done
  ((any)) || break
done

for who in $who_all; do
  printf "zero-drop rate, %-24s %10s/s\n" "$(names $who):" "${best[$who]}"
done
for who in $who_all; do
  [[ $who == listen ]] && continue
  awk -v l="${best[listen]}" -v p="${best[$who]}" -v what="$(names $who)" \
    'BEGIN { printf "ratio listen / %-24s %10.3f\n", what ":", p ? l / p : 0 }'
done
