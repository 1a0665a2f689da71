#!/usr/bin/env bash
# Receiving throughput on loopback, coalesced path beside plain, interleaved over ROUNDS rounds.
# Two feeds, each a trelvik batch of THREADS threads at stepped --rate:
#   segmented  batch --send-path segmented (one UDP_SEGMENT send per burst): into the bare
#              coalescing loop (bare_udp_receiver ... coalesced: the system's calls alone, no
#              checks) on as many threads as listen uses, listen with its defaults (coalesced
#              where the system can) and listen --receive-path plain (the old path);
#   batched    batch --send-path batched (one datagram per slot, never coalesced on loopback):
#              into the bare plain loop, listen and listen --receive-path plain.
# For each receiver and round: the zero-drop rate (the highest rate the batch reached at a step
# with nothing lost over SECONDS; a failed step is tried once more, as the machine is shared) and
# the CPU time per datagram at that step. Printed as min / median / max over the rounds, with
# the ratios of the medians to the bare loop. Where the batch falls more than 3% short of a step, the feed's steps stop there and
# its rates are marked as the sender's limit.
#   bench/listen_throughput.sh [BIN_DIR] [SECONDS] [ROUNDS]   (build/default/bin, 3, 3)
# BATCH=/path/to/trelvik feeds from another build's batch; LISTEN=/path/to/trelvik measures
# another build's listen; OLD=/path/to/trelvik adds an earlier
# build's listen to every feed (before-and-after figures); FEEDS="segmented batched";
# SEGMENTED_RATES="..." and BATCHED_RATES="..." the steps; THREADS the batch threads (default
# 15); RECEIVERS listen's --receivers (default: its own); KEEP_WORK=1 keeps every output.
set -euo pipefail

bin=${1:-build/default/bin}
seconds=${2:-3}
rounds=${3:-3}
trelvik=${BATCH:-$bin/trelvik}
listen=${LISTEN:-$bin/trelvik}
bare=$bin/bare_udp_receiver
threads=${THREADS:-15}
receivers=${RECEIVERS:-}
feeds=${FEEDS:-"segmented batched"}
segmented_rates=${SEGMENTED_RATES:-"250000 500000 1000000 2000000 3000000 4000000 5000000 6000000 8000000
  10000000 12000000 15000000 20000000 25000000 30000000"}
batched_rates=${BATCHED_RATES:-"400000 600000 800000 1000000 1200000 1400000 1600000 1800000
  2000000 2400000 2800000 3200000"}
for program in "$trelvik" "$listen" "$bare"; do
  [[ -x $program ]] || { echo "listen_throughput: $program is not built" >&2; exit 2; }
done
if ! "$trelvik" batch --help | grep -q -- --send-path; then
  echo "listen_throughput: $trelvik batch has no --send-path" >&2
  exit 2
fi

work=$(mktemp -d)
receiver=""
cleanup() {
  [[ -n $receiver ]] && kill "$receiver" 2>/dev/null || true
  [[ -n ${KEEP_WORK:-} ]] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

field() { sed -n "s/.*\"$2\":\"\{0,1\}\([0-9a-z.]*\).*/\1/p" "$1" | tail -n 1; }
ticks=$(getconf CLK_TCK)

# start_receiver WHO NAME: sets receiver (pid) and port. WHO: bare (plain or coalescing, as the
# feed asks), listen, plain (listen --receive-path plain), old.
start_receiver() {
  rm -f "$work/$2.recv.err"
  local listen_args=(listen --port 0 --json ${receivers:+--receivers "$receivers"})
  case $1 in
    bare-segmented) "$bare" 0 "$listen_receivers" coalesced >"$work/$2.recv" 2>"$work/$2.recv.err" & ;;
    bare-batched) "$bare" 0 "$listen_receivers" >"$work/$2.recv" 2>"$work/$2.recv.err" & ;;
    listen) "$listen" "${listen_args[@]}" >"$work/$2.recv" 2>"$work/$2.recv.err" & ;;
    plain)
      "$listen" "${listen_args[@]}" --receive-path plain >"$work/$2.recv" 2>"$work/$2.recv.err" &
      ;;
    old) "$OLD" "${listen_args[@]}" >"$work/$2.recv" 2>"$work/$2.recv.err" & ;;
  esac
  receiver=$!
  port=""
  for _ in $(seq 200); do
    port=$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$work/$2.recv.err" 2>/dev/null)
    [[ -n $port ]] && return
    sleep 0.05
  done
  echo "listen_throughput: the receiver $1 did not start" >&2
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

# run WHO FEED NAME RATE: one batch into a fresh receiver. Prints "sent received cpu_us_per_dg".
run() {
  local who=$1
  [[ $who == bare ]] && who=bare-$2
  start_receiver "$who" "$3"
  "$trelvik" batch --port "$port" --threads "$threads" --rate "$4" --duration "$seconds" \
    --send-path "$2" --json >"$work/$3.batch" 2>"$work/$3.batch.err"
  sleep 0.2
  stop_receiver "$3"
  [[ -s $work/$3.recv ]] || { echo "listen_throughput: no summary from $who" >&2; exit 1; }
  local sent got
  sent=$(field "$work/$3.batch" sent)
  got=$(field "$work/$3.recv" received)
  echo "$sent $got $(awk -v c="$(cat "$work/$3.cpu")" -v n="$got" \
    'BEGIN { printf "%.4f", n ? c * 1e6 / n : 0 }')"
}

lost() { awk -v s="$1" -v r="$2" 'BEGIN { exit !(r < s) }'; }
reached() { awk -v s="$1" -v t="$seconds" 'BEGIN { printf "%d", s / t }'; }
short() { awk -v s="$1" -v t="$seconds" -v r="$2" 'BEGIN { exit !(s / t < 0.97 * r) }'; }
# min / median / max of the numbers given.
spread() {
  printf "%s\n" "$@" | sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%s %s %s", v[1], m, v[NR] }'
}

# How many threads listen receives on, and the path it takes, from a short run of its own.
start_receiver listen probe
stop_receiver probe
listen_receivers=$(field "$work/probe.recv" receivers)
listen_receivers=${listen_receivers:-1}
listen_path=$(field "$work/probe.recv" receive_path)

names() {
  case $1 in
    bare) [[ $2 == segmented ]] && echo "bare coalescing loop" || echo "bare plain loop" ;;
    listen) echo "listen ($listen_path)" ;;
    plain) echo "listen --receive-path plain" ;;
    old) echo "earlier listen" ;;
  esac
}
who_all="bare listen plain"
[[ -n ${OLD:-} ]] && who_all="$who_all old"

echo "loopback, batch --threads $threads, ${seconds} s per step, $rounds rounds;" \
  "receivers on $listen_receivers threads"
printf "%-10s %-30s %10s %12s %12s %10s %10s\n" "feed" "receiver" "rate" "sent" "received" \
  "lost" "CPU us/dg"
declare -A best cpu_at bounded
for round in $(seq "$rounds"); do
  for feed in $feeds; do
    rates=$segmented_rates
    [[ $feed == batched ]] && rates=$batched_rates
    declare -A going=()
    for who in $who_all; do going[$who]=1; best[$feed,$who,$round]=0; done
    for rate in $rates; do
      for who in $who_all; do
        ((going[$who])) || continue
        name="$round-$feed-$who-$rate"
        read -r sent got per <<<"$(run "$who" "$feed" "$name" "$rate")"
        if lost "$sent" "$got"; then
          read -r sent got per <<<"$(run "$who" "$feed" "$name" "$rate")"
        fi
        printf "%-10s %-30s %10s %12s %12s %10s %10s\n" "$feed" "$(names "$who" "$feed")" "$rate" \
          "$sent" "$got" "$((sent - got))" "$per"
        if lost "$sent" "$got"; then
          going[$who]=0
        else
          best[$feed,$who,$round]=$(reached "$sent")
          cpu_at[$feed,$who,$round]=$per
          short "$sent" "$rate" && bounded[$feed]=" (the sender's limit)"
        fi
      done
      [[ -n ${bounded[$feed]:-} ]] && break
      any=0
      for who in $who_all; do ((going[$who])) && any=1; done
      ((any)) || break
    done
  done
done

echo
echo "zero-drop rate per second, and CPU us per datagram at that step," \
  "min / median / max over $rounds rounds"
for feed in $feeds; do
  for who in $who_all; do
    rates_found=() cpus=()
    for round in $(seq "$rounds"); do
      rates_found+=("${best[$feed,$who,$round]}")
      cpus+=("${cpu_at[$feed,$who,$round]:-0}")
    done
    read -r rmin rmed rmax <<<"$(spread "${rates_found[@]}")"
    read -r cmin cmed cmax <<<"$(spread "${cpus[@]}")"
    printf "%-10s %-30s %10s %10s %10s/s   CPU %s %s %s%s\n" "$feed" "$(names "$who" "$feed")" \
      "$rmin" "$rmed" "$rmax" "$cmin" "$cmed" "$cmax" "${bounded[$feed]:-}"
  done
done
for feed in $feeds; do
  for who in $who_all; do
    [[ $who == bare ]] && continue
    rates_found=() bare_found=()
    for round in $(seq "$rounds"); do
      rates_found+=("${best[$feed,$who,$round]}")
      bare_found+=("${best[$feed,bare,$round]}")
    done
    read -r _ lmed _ <<<"$(spread "${rates_found[@]}")"
    read -r _ bmed _ <<<"$(spread "${bare_found[@]}")"
    awk -v l="$lmed" -v p="$bmed" -v what="$(names "$who" "$feed")" -v f="$feed" \
      -v base="$(names bare "$feed")" \
      'BEGIN { printf "%-10s ratio %-30s / %s: %.3f\n", f, what, base, p ? l / p : 0 }'
  done
done
