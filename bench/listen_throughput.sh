#!/usr/bin/env bash
# Receiving throughput on loopback: a flat-out trelvik batch into the bare receiving loop
# (bare_udp_receiver: batches into a buffer, no checks) and into trelvik listen (every datagram
# judged), then each one's zero-drop rate: the highest batch --rate at which nothing was lost
# over SECONDS, found by stepping the rate up (a failed step is tried once more, as the machine
# is shared). Steps alternate between the two receivers, so both see the same load.
#   bench/listen_throughput.sh [BIN_DIR] [SECONDS]     (BIN_DIR default: build/default/bin)
# LISTEN=/path/to/trelvik measures another build's listen; RATES="..." sets the steps;
# THREADS sets the batch threads (default 15), PLAIN_THREADS the bare loop's (default 1),
# LISTEN_ARGS extra listen options. KEEP_WORK=1 keeps every output.
set -euo pipefail

bin=${1:-build/default/bin}
seconds=${2:-3}
trelvik=$bin/trelvik
listen=${LISTEN:-$trelvik}
bare=$bin/bare_udp_receiver
threads=${THREADS:-15}
plain_threads=${PLAIN_THREADS:-1}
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

# start_receiver plain|listen NAME: sets receiver (pid) and port.
start_receiver() {
  if [[ $1 == plain ]]; then
    "$bare" 0 "$plain_threads" >"$work/$2.recv" 2>"$work/$2.recv.err" &
  else
    # shellcheck disable=SC2086
    "$listen" listen --port 0 --json ${LISTEN_ARGS:-} >"$work/$2.recv" 2>"$work/$2.recv.err" &
  fi
  receiver=$!
  port=""
  for _ in $(seq 200); do
    port=$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$work/$2.recv.err")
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
  echo "$(field "$work/$2.batch" sent) $(field "$work/$2.recv" received)"
}

lost() { awk -v s="$1" -v r="$2" 'BEGIN { exit !(r < s) }'; }

echo "loopback, batch --threads $threads into each receiver, ${seconds} s per step"
printf "%-34s %12s %12s %12s %10s\n" "run" "sent" "received" "lost" "CPU us/dg"
report() {
  read -r sent got <<<"$2"
  printf "%-34s %12s %12s %12s %10s\n" "$1" "$sent" "$got" "$((sent - got))" \
    "$(awk -v c="$(cat "$work/$3.cpu")" -v n="$got" 'BEGIN { printf "%.3f", n ? c * 1e6 / n : 0 }')"
}
report "plain loop, flat out" "$(run plain max-plain max)" max-plain
report "listen, flat out" "$(run listen max-listen max)" max-listen

best_plain=0
best_listen=0
going_plain=1
going_listen=1
for rate in $rates; do
  for who in plain listen; do
    going=going_$who
    ((${!going})) || continue
    result=$(run "$who" "$who-$rate" "$rate")
    if lost $result; then
      report "$who at $rate (lost, again)" "$result" "$who-$rate"
      result=$(run "$who" "$who-$rate" "$rate")
    fi
    report "$who at $rate" "$result" "$who-$rate"
    if lost $result; then
      printf -v "$going" 0
    else
      printf -v "best_$who" %s "$rate"
    fi
  done
  ((going_plain || going_listen)) || break
done

echo "zero-drop rate, plain loop: $best_plain/s"
echo "zero-drop rate, listen:     $best_listen/s"
awk -v l="$best_listen" -v p="$best_plain" \
  'BEGIN { printf "ratio listen / plain loop:  %.3f\n", p ? l / p : 0 }'
