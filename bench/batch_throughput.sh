#!/usr/bin/env bash
# The batch engine's send paths against the bare sender, in one run, on loopback:
#   1. flat out into a plain receiver (bare_udp_receiver, 4 threads, no coalescing): for W in
#      1 2 8 16 workers, `trelvik batch --rate max` on the segmented path and on the batched
#      path (the one before segmented sends), beside bare_udp_sender with W threads segmented
#      (64 copies of a record per call) and batched (32 per sendmmsg), connected as the workers
#      send. The command line starts 2 workers at least, so 1 worker is the engine alone
#      (batch_bench BM_FlatOutPath). The figure is the rate per core: datagrams per CPU second
#      of the sending process (the kernel's receive work that runs apart from it, in softirq
#      threads, is not in it, for any of them);
#   2. pacing: `trelvik batch --rate 10M` (16 workers) on either path into a coalescing receiver
#      (bare_udp_receiver coalesced: the plain receive path on loopback caps a sender well
#      below 10M/s on a shared machine): the share of the schedule kept and the cores used;
#   3. start-up: `trelvik send` beside a one-shot C sender (oneshot_udp_send), one datagram each.
#   4. into a coalescing receiver (bare_udp_receiver coalesced, 4 threads), each beside the
#      bare sender of the same shape and threads: `batch --rate max -w 8` segmented beside
#      bare_udp_sender x64 segmented flat out; `--rate 1M -w 8` and `--rate 10M -w 16` beside
#      the bare sender paced to the same rate (64 a call, on absolute deadlines). Figures: the
#      datagrams it sent per second, the cores it used, CPU ns per datagram, and the ratios;
#      OLD=/path/to/trelvik adds an earlier build's batch (before-and-after figures).
# The runs of each part are interleaved, ROUNDS of each, and reported as min / median / max;
# ratios are of the medians.
#   bench/batch_throughput.sh [BIN_DIR] [SECONDS] [ROUNDS]   (build/default/bin, 3, 5)
# WORKERS="1 2 8 16", RATE=10M, RATE_WORKERS=16, STARTUP_RUNS=40 override the parts'
# settings; PARTS="1 2 3 4" picks parts; KEEP_WORK=1 keeps the folder with every output for a
# look afterwards.
set -euo pipefail

bin=${1:-build/default/bin}
seconds=${2:-3}
rounds=${3:-5}
workers_list=${WORKERS:-1 2 8 16}
rate=${RATE:-10M}
rate_workers=${RATE_WORKERS:-16}
startup_runs=${STARTUP_RUNS:-40}
parts=${PARTS:-1 2 3 4}
has_part() { [[ " $parts " == *" $1 "* ]]; }
trelvik=$bin/trelvik
bare=$bin/bare_udp_sender
receiver=$bin/bare_udp_receiver
engine=$bin/batch_bench
oneshot=$bin/oneshot_udp_send
for program in "$trelvik" "$bare" "$receiver" "$engine" "$oneshot"; do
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

# Starts a receiving program (the rest of the line) that takes a free port and names it on
# standard error ("listening on ...:PORT"); sets listener (its pid) and port.
start_listener() {
  # Gone before the start, so the previous listener's port is never read by mistake.
  rm -f "$work/listen.out" "$work/listen.err"
  "$@" >"$work/listen.out" 2>"$work/listen.err" &
  listener=$!
  port=""
  for _ in $(seq 200); do
    port=$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$work/listen.err" 2>/dev/null)
    [[ -n $port ]] && return
    sleep 0.05
  done
  echo "batch_throughput: $1 did not start" >&2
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

# min median max of column COLUMN of a file of numbers.
spread() {
  sort -g -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%s %s %s\n", v[1], m, v[NR] }'
}
median() { spread "$1" "$2" | awk '{ print $2 }'; }

# Appends "per_core rate cores ns_per_datagram" of a run of a sender printing sent and
# elapsed_seconds to $work/SERIES.
flat_figures() {
  local sent elapsed
  sent=$(field "$work/$1.out" sent)
  elapsed=$(field "$work/$1.out" elapsed_seconds)
  awk -v n="$sent" -v s="$elapsed" -v c="$(cpu_seconds "$1")" \
    'BEGIN { printf "%.0f %.0f %.3f %.1f\n", n / c, n / s, c / s, n ? c * 1e9 / n : 0 }' \
    >>"$work/$2"
}

# The same from the engine benchmark's JSON (its own window and CPU reading).
engine_figures() {
  awk -F'[:,]' '/"per_core"/ { p = $2 } /"rate"/ { r = $2 } /"cores"/ { c = $2 }
    END { printf "%.0f %.0f %.2f\n", p, r, c }' "$work/$1.json" >>"$work/$2"
}

# One flat-out run of SENDER (tseg tbat bseg bbat) with W workers, into $work/SENDERW.
flat_run() {
  local sender=$1 workers=$2
  case $sender in
    tseg | tbat)
      local path=segmented
      [[ $sender == tbat ]] && path=batched
      if ((workers == 1)); then
        local id=0
        [[ $path == batched ]] && id=1
        TRELVIK_BENCH_PORT=$port measure "$sender" "$engine" \
          --benchmark_filter="BM_FlatOutPath/$id/0/" --benchmark_out="$work/$sender.json" \
          --benchmark_out_format=json
        engine_figures "$sender" "$sender$workers"
        return
      fi
      measure "$sender" "$trelvik" batch --port "$port" --workers "$workers" --rate max \
        --send-path "$path" --duration "$seconds" --json
      ;;
    bseg) measure "$sender" "$bare" "$port" "$workers" "$seconds" 64 connected segmented ;;
    bbat) measure "$sender" "$bare" "$port" "$workers" "$seconds" 32 connected batched ;;
  esac
  flat_figures "$sender" "$sender$workers"
}

figure() { # SERIES -> "median (min-max)" of the per-core rate, in thousands
  read -r lo mid hi < <(spread "$work/$1" 1)
  awk -v a="$lo" -v b="$mid" -v c="$hi" 'BEGIN { printf "%.0fk (%.0f-%.0fk)", b / 1e3, a / 1e3, c / 1e3 }'
}

echo "loopback; ${seconds} s per flat-out and paced run, ${rounds} rounds interleaved;" \
  "receiver: bare_udp_receiver, 4 threads, plain"
echo
echo "load: $(uptime)"
if has_part 1; then
echo "1. Flat out: datagrams per CPU second of the sender, median (min-max)"
printf "%-3s %-22s %-22s %-22s %-22s %7s %7s %9s %9s\n" W "trelvik segmented" \
  "trelvik batched" "bare segmented x64" "bare batched x32" "seg/bat" "seg/bare" "rate seg" \
  "cores seg"
start_listener "$receiver" 0 4
senders=(tseg tbat bseg bbat)
for workers in $workers_list; do
  for sender in "${senders[@]}"; do : >"$work/$sender$workers"; done
  for ((round = 0; round < rounds; ++round)); do
    # A different order each round, so that no sender always follows the same one.
    for ((k = 0; k < 4; ++k)); do flat_run "${senders[(k + round) % 4]}" "$workers"; done
  done
  awk -v w="$workers" -v ts="$(figure "tseg$workers")" -v tb="$(figure "tbat$workers")" \
    -v bs="$(figure "bseg$workers")" -v bb="$(figure "bbat$workers")" \
    -v t="$(median "$work/tseg$workers" 1)" -v b="$(median "$work/tbat$workers" 1)" \
    -v s="$(median "$work/bseg$workers" 1)" -v r="$(median "$work/tseg$workers" 2)" \
    -v c="$(median "$work/tseg$workers" 3)" 'BEGIN {
      printf "%-3s %-22s %-22s %-22s %-22s %7.2f %7.3f %8.2fM %9.2f\n", w, ts, tb, bs, bb,
        t / b, t / s, r / 1e6, c }'
done
stop_listener
echo "(seg/bat: trelvik's segmented over its batched path, bar 3; seg/bare: over the bare" \
  "segmented sender, bar 0.9; medians)"
fi

if has_part 2; then
echo
echo "2. Pacing: trelvik batch --rate $rate ($rate_workers workers) into a coalescing receiver"
echo "   (bare_udp_receiver coalesced, 4 threads): schedule kept and cores used"
start_listener "$receiver" 0 4 coalesced
target=$(awk -v r="$rate" 'BEGIN { m = 1; if (r ~ /k$/) m = 1e3; if (r ~ /M$/) m = 1e6;
  if (r ~ /G$/) m = 1e9; sub(/[kMG]$/, "", r); printf "%.0f", r * m }')
for path in segmented batched; do : >"$work/paced-$path"; done
for ((round = 0; round < rounds; ++round)); do
  for path in segmented batched; do
    measure paced "$trelvik" batch --port "$port" --workers "$rate_workers" --rate "$rate" \
      --send-path "$path" --duration "$seconds" --json
    awk -v n="$(field "$work/paced.out" sent)" -v s="$(field "$work/paced.out" elapsed_seconds)" \
      -v c="$(cpu_seconds paced)" -v r="$target" \
      'BEGIN { printf "%.5f %.2f\n", n / (int(s * r) + 1), c / s }' >>"$work/paced-$path"
  done
done
stop_listener
for path in segmented batched; do
  read -r k_min k_med k_max < <(spread "$work/paced-$path" 1)
  read -r c_min c_med c_max < <(spread "$work/paced-$path" 2)
  printf "%-10s kept %s / %s / %s, cores %s / %s / %s\n" "$path" "$k_min" "$k_med" "$k_max" \
    "$c_min" "$c_med" "$c_max"
done
echo "(kept: datagrams sent over those due by the end, min / median / max; bar 0.999)"
fi

if has_part 3; then
echo
echo "3. Start-up: one datagram, wall time per run in ms (min / median / max), $startup_runs runs each"
start_listener "$trelvik" listen --port 0 --json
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
fi

if has_part 4; then
echo
echo "4. Into a coalescing receiver (bare_udp_receiver coalesced, 4 threads), beside the bare"
echo "   sender of the same shape: median (min-max) over $rounds rounds"
start_listener "$receiver" 0 4 coalesced
rows=("max 8" "1M 8" "10M 16")
kinds="new bare"
[[ -n ${OLD:-} ]] && kinds="new old bare"
for row in "${rows[@]}"; do
  read -r row_rate row_workers <<<"$row"
  for kind in $kinds; do : >"$work/c-$row_rate-$kind"; done
  bare_rate=$(awk -v r="$row_rate" 'BEGIN { m = 1; if (r ~ /k$/) m = 1e3; if (r ~ /M$/) m = 1e6;
    sub(/[kM]$/, "", r); printf "%.0f", r * m }')
  for ((round = 0; round < rounds; ++round)); do
    for kind in $kinds; do
      case $kind in
        new | old)
          program=$trelvik
          [[ $kind == old ]] && program=$OLD
          measure "c-$kind" "$program" batch --port "$port" --workers "$row_workers" \
            --rate "$row_rate" --send-path segmented --duration "$seconds" --json
          ;;
        bare)
          if [[ $row_rate == max ]]; then
            measure c-bare "$bare" "$port" "$row_workers" "$seconds" 64 connected segmented
          else
            measure c-bare "$bare" "$port" "$row_workers" "$seconds" 64 connected segmented \
              "$bare_rate"
          fi
          ;;
      esac
      flat_figures "c-$kind" "c-$row_rate-$kind"
    done
  done
  for kind in $kinds; do
    read -r r_lo r_mid r_hi < <(spread "$work/c-$row_rate-$kind" 2)
    read -r c_lo c_mid c_hi < <(spread "$work/c-$row_rate-$kind" 3)
    read -r n_lo n_mid n_hi < <(spread "$work/c-$row_rate-$kind" 4)
    name="trelvik batch"
    [[ $kind == old ]] && name="earlier batch"
    [[ $kind == bare ]] && name="bare x64 segmented"
    printf "%-8s -w %-3s %-20s %9.2fM/s (%.2f-%.2f)  cores %s (%s-%s)  %s ns/dg (%s-%s)\n" \
      "$row_rate" "$row_workers" "$name" "$(awk -v v="$r_mid" 'BEGIN { print v / 1e6 }')" \
      "$(awk -v v="$r_lo" 'BEGIN { print v / 1e6 }')" "$(awk -v v="$r_hi" 'BEGIN { print v / 1e6 }')" \
      "$c_mid" "$c_lo" "$c_hi" "$n_mid" "$n_lo" "$n_hi"
  done
  for kind in $kinds; do
    [[ $kind == bare ]] && continue
    awk -v k="$kind" -v w="$row_workers" -v r="$row_rate" \
      -v tr="$(median "$work/c-$row_rate-$kind" 2)" -v br="$(median "$work/c-$row_rate-bare" 2)" \
      -v tc="$(median "$work/c-$row_rate-$kind" 3)" -v bc="$(median "$work/c-$row_rate-bare" 3)" \
      -v tn="$(median "$work/c-$row_rate-$kind" 4)" -v bn="$(median "$work/c-$row_rate-bare" 4)" \
      'BEGIN { printf "%-8s -w %-3s %s / bare: datagrams %.3f, cores %.2fx, CPU per datagram %.2fx\n",
        r, w, k == "old" ? "earlier" : "trelvik", br ? tr / br : 0, bc ? tc / bc : 0,
        bn ? tn / bn : 0 }'
  done
done
stop_listener
echo "(bars: max: datagrams >= 0.9, CPU per datagram <= 1.1x; 1M: cores <= 1.1x; 10M: parity)"
fi
echo "load: $(uptime)"
