#!/usr/bin/env bash
# The batch engine against the project's bare sender, in one run, on loopback:
#   1. flat out: `trelvik batch --rate max` with W workers beside bare_udp_sender with W
#      threads and the workers' burst size (32 datagrams per call, connected sockets, as the
#      workers send), for W in 2 8 16 101;
#   2. pacing: `trelvik batch --rate 1000000` (11 workers): the rate kept and the cores used;
#   3. start-up: `trelvik send` beside a one-shot C sender (oneshot_udp_send), one datagram each.
# Every sender sends into the same kind of receiver, a fresh `trelvik listen` per run, and
# only the sender's own CPU time is counted. The runs of each part are interleaved, ROUNDS of
# each, and reported as min / median / max; ratios are of the medians.
#   bench/batch_throughput.sh [BIN_DIR] [SECONDS] [ROUNDS]   (build/default/bin, 3, 5)
# WORKERS="2 8 16 101", RATE=1000000, STARTUP_RUNS=40 override the parts' settings;
# KEEP_WORK=1 keeps the folder with every output for a look afterwards.
set -euo pipefail

bin=${1:-build/default/bin}
seconds=${2:-3}
rounds=${3:-5}
workers_list=${WORKERS:-2 8 16 101}
rate=${RATE:-1000000}
startup_runs=${STARTUP_RUNS:-40}
trelvik=$bin/trelvik
bare=$bin/bare_udp_sender
oneshot=$bin/oneshot_udp_send
for program in "$trelvik" "$bare" "$oneshot"; do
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
field() { sed -n "s/.*\"$2\":\([0-9.e+-]*\).*/\1/p" "$1"; }

# Starts trelvik listen on a free port; sets listener (its pid) and port.
start_listener() {
  # Gone before the start, so the previous listener's port is never read by mistake.
  rm -f "$work/listen.out" "$work/listen.err"
  "$trelvik" listen --port 0 --json >"$work/listen.out" 2>"$work/listen.err" &
  listener=$!
  port=""
  for _ in $(seq 200); do
    port=$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$work/listen.err" 2>/dev/null)
    [[ -n $port ]] && return
    sleep 0.05
  done
  echo "batch_throughput: the listener did not start" >&2
  exit 1
}

stop_listener() {
  kill -INT "$listener" 2>/dev/null || echo "batch_throughput: the listener had ended:" \
    "$(tail -1 "$work/listen.err")" >&2
  wait "$listener" || true
  listener=""
}

# Runs a sender: its output to $work/NAME.out, its own user + system CPU seconds to
# $work/NAME.cpu.
measure() {
  local name=$1
  shift
  local TIMEFORMAT='%U %S' status=0
  { time "$@" >"$work/$name.out" 2>"$work/$name.err"; } 2>"$work/$name.cpu" || status=$?
  if ((status != 0)); then
    echo "batch_throughput: $name exited $status: $(tail -1 "$work/$name.err")" >&2
  fi
}

cpu_seconds() { awk '{ print $1 + $2 }' "$work/$1.cpu"; }

# Appends "rate cpu_us_per_datagram" of a flat-out run to $work/SERIES.
flat_figures() {
  local sent elapsed
  sent=$(field "$work/$1.out" sent)
  elapsed=$(field "$work/$1.out" elapsed_seconds)
  awk -v n="$sent" -v s="$elapsed" -v c="$(cpu_seconds "$1")" \
    'BEGIN { printf "%.0f %.3f\n", n / s, c * 1e6 / n }' >>"$work/$2"
}

# min median max of column COLUMN of a file of numbers.
spread() {
  sort -g -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%s %s %s\n", v[1], m, v[NR] }'
}
median() { spread "$1" "$2" | awk '{ print $2 }'; }

echo "loopback; ${seconds} s per flat-out and paced run, ${rounds} rounds interleaved;" \
  "receiver: a fresh trelvik listen per run"
echo
echo "1. Flat out: datagrams/s (min / median / max), CPU us per datagram (median)"
printf "%-8s %-30s %-30s %8s %8s %8s\n" workers "trelvik batch --rate max" \
  "bare loop, 32/call, connected" ratio "cpu t" "cpu bare"
for workers in $workers_list; do
  : >"$work/t$workers"
  : >"$work/b$workers"
  for ((round = 1; round <= rounds; ++round)); do
    run_trelvik() {
      start_listener
      measure trelvik "$trelvik" batch --port "$port" --threads $((workers - 1)) --rate max \
        --duration "$seconds" --json
      stop_listener
      flat_figures trelvik "t$workers"
    }
    run_bare() {
      start_listener
      measure bare "$bare" "$port" "$workers" "$seconds" 32
      stop_listener
      flat_figures bare "b$workers"
    }
    if ((round % 2)); then run_trelvik; run_bare; else run_bare; run_trelvik; fi
  done
  read -r t_min t_med t_max < <(spread "$work/t$workers" 1)
  read -r b_min b_med b_max < <(spread "$work/b$workers" 1)
  awk -v w="$workers" -v t1="$t_min" -v t2="$t_med" -v t3="$t_max" -v b1="$b_min" \
    -v b2="$b_med" -v b3="$b_max" -v tc="$(median "$work/t$workers" 2)" \
    -v bc="$(median "$work/b$workers" 2)" 'BEGIN {
      printf "%-8s %-30s %-30s %8.3f %8.3f %8.3f\n", w,
        sprintf("%.0f / %.0f / %.0f", t1, t2, t3), sprintf("%.0f / %.0f / %.0f", b1, b2, b3),
        t2 / b2, tc, bc }'
done
echo "(ratio: trelvik / bare loop, medians; the bar is 0.9)"

echo
echo "2. Pacing: trelvik batch --rate $rate (11 workers), rate kept and cores used"
: >"$work/paced"
for ((round = 1; round <= rounds; ++round)); do
  start_listener
  measure paced "$trelvik" batch --port "$port" --rate "$rate" --duration "$seconds" --json
  stop_listener
  awk -v n="$(field "$work/paced.out" sent)" -v s="$(field "$work/paced.out" elapsed_seconds)" \
    -v c="$(cpu_seconds paced)" -v r="$rate" 'BEGIN { printf "%.4f %.2f\n", n / s / r, c / s }' \
    >>"$work/paced"
done
read -r k_min k_med k_max < <(spread "$work/paced" 1)
read -r c_min c_med c_max < <(spread "$work/paced" 2)
echo "rate kept / target: $k_min / $k_med / $k_max (bar: 0.995)"
echo "cores used:         $c_min / $c_med / $c_max (bar: 4)"

echo
echo "3. Start-up: one datagram, wall time per run in ms (min / median / max), $startup_runs runs each"
start_listener
: >"$work/send"
: >"$work/oneshot"
# Microseconds from the shell itself, so no timing process is counted.
for ((run = 1; run <= startup_runs; ++run)); do
  begin=${EPOCHREALTIME/[.,]/}
  "$trelvik" send --port "$port" '{"a":1}' >/dev/null
  end=${EPOCHREALTIME/[.,]/}
  echo "$((end - begin))" >>"$work/send"
  begin=${EPOCHREALTIME/[.,]/}
  "$oneshot" 127.0.0.1 "$port" '{"a":1}' >/dev/null
  end=${EPOCHREALTIME/[.,]/}
  echo "$((end - begin))" >>"$work/oneshot"
done
stop_listener
read -r s_min s_med s_max < <(spread "$work/send" 1)
read -r o_min o_med o_max < <(spread "$work/oneshot" 1)
awk -v s1="$s_min" -v s2="$s_med" -v s3="$s_max" -v o1="$o_min" -v o2="$o_med" -v o3="$o_max" \
  'BEGIN {
    printf "trelvik send:      %.2f / %.2f / %.2f\n", s1 / 1000, s2 / 1000, s3 / 1000
    printf "one-shot C sender: %.2f / %.2f / %.2f\n", o1 / 1000, o2 / 1000, o3 / 1000
    printf "ratio (medians):   %.2f (bar: 3)\n", s2 / o2 }'
