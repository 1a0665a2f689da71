#!/usr/bin/env bash
# Receiving throughput on loopback, coalesced path beside plain, interleaved over ROUNDS rounds.
# Two feeds, each a trelvik batch of THREADS threads at stepped --rate:
#   segmented  batch --send-path segmented (one UDP_SEGMENT send per burst): into the bare
#              coalescing loop (bare_udp_receiver ... coalesced: the system's calls alone, no
#              checks) on as many threads as listen uses, listen with its defaults (coalesced
#              where the system can) and listen --receive-path plain (the old path);
#   batched    batch --send-path batched (one datagram per slot, never coalesced on loopback):
#              into the bare plain loop, listen and listen --receive-path plain.
#   replay300  batch --from-file of distinct 300-byte records (--loop, segmented): every
#              datagram differs from the ones near it, so each is judged in full; into the bare
#              coalescing loop and listen;
#   replaymixed the same with distinct records of 80 to 1200 bytes (runs of equal lengths are
#              rare, so they go batched).
# Each step also shows the system's drops per socket (from /proc/net/udp): whether the
# datagrams are spread over the receivers. CURVE="1 2 3 ..." adds the receivers curve: the
# segmented feed's zero-drop rate into the bare coalescing loop and listen on each number of
# receiving threads, drawn as an SVG chart into CHART (default bench/results/listen_receivers.svg).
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
# 15); RECEIVERS listen's --receivers (default: its own); REPLAY_RATES the replay feeds' steps;
# LINES the distinct records per replay file (default 50000); KEEP_WORK=1 keeps every output.
set -euo pipefail

bin=${1:-build/default/bin}
seconds=${2:-3}
rounds=${3:-3}
trelvik=${BATCH:-$bin/trelvik}
listen=${LISTEN:-$bin/trelvik}
bare=$bin/bare_udp_receiver
threads=${THREADS:-15}
receivers=${RECEIVERS:-}
feeds=${FEEDS:-"segmented batched replay300 replaymixed"}
curve=${CURVE:-}
chart=${CHART:-bench/results/listen_receivers.svg}
lines=${LINES:-50000}
segmented_rates=${SEGMENTED_RATES:-"250000 500000 1000000 2000000 3000000 4000000 5000000 6000000 8000000
  10000000 12000000 15000000 20000000 25000000 30000000"}
batched_rates=${BATCHED_RATES:-"400000 600000 800000 1000000 1200000 1400000 1600000 1800000
  2000000 2400000 2800000 3200000"}
replay_rates=${REPLAY_RATES:-"500000 1000000 1500000 2000000 3000000 4000000 5000000 6000000
  8000000 10000000"}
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
  local count=${curve_receivers:-$receivers}
  local listen_args=(listen --port 0 --json ${count:+--receivers "$count"})
  local bare_count=${curve_receivers:-${listen_receivers:-1}}
  case $1 in
    bare-segmented | bare-replay*)
      "$bare" 0 "$bare_count" coalesced >"$work/$2.recv" 2>"$work/$2.recv.err" &
      ;;
    bare-batched) "$bare" 0 "$bare_count" >"$work/$2.recv" 2>"$work/$2.recv.err" & ;;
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

# The system's drops on each socket bound to the port, "a/b/c" (/proc/net/udp, last column).
socket_drops() {
  local hex
  hex=$(printf ":%04X" "$1")
  awk -v p="$hex" 'NR > 1 && substr($2, length($2) - 4) == p { d = d (d == "" ? "" : "/") $NF }
    END { print d == "" ? "-" : d }' /proc/net/udp
}

# The batch arguments of a feed: its send path, or a replay of distinct records.
feed_args() {
  case $1 in
    replay300) echo "--send-path segmented --from-file $work/distinct300.jsonl --loop" ;;
    replaymixed) echo "--send-path segmented --from-file $work/distinctmixed.jsonl --loop" ;;
    *) echo "--send-path $1" ;;
  esac
}

# run WHO FEED NAME RATE: one batch into a fresh receiver. Prints "sent received cpu_us_per_dg
# drops_per_socket".
run() {
  local who=$1
  [[ $who == bare ]] && who=bare-$2
  start_receiver "$who" "$3"
  # shellcheck disable=SC2046
  "$trelvik" batch --port "$port" --threads "$threads" --rate "$4" --duration "$seconds" \
    $(feed_args "$2") --json >"$work/$3.batch" 2>"$work/$3.batch.err"
  sleep 0.2
  local drops
  drops=$(socket_drops "$port")
  stop_receiver "$3"
  [[ -s $work/$3.recv ]] || { echo "listen_throughput: no summary from $who" >&2; exit 1; }
  local sent got
  sent=$(field "$work/$3.batch" sent)
  got=$(field "$work/$3.recv" received)
  echo "$sent $got $(awk -v c="$(cat "$work/$3.cpu")" -v n="$got" \
    'BEGIN { printf "%.4f", n ? c * 1e6 / n : 0 }') $drops"
}

# Distinct JSON records, one a line, each LENGTH bytes (0: 80 to 1200 at random), shaped as the
# batch's own (the same members, spaces and non-ASCII text), every one different.
make_lines() {
  awk -v n="$lines" -v len="$2" 'BEGIN {
    srand(7)
    for (k = 0; k < 4096; ++k) pool = pool sprintf("%c", 97 + int(rand() * 26))
    split("鼠右 鼠左 键盘 滚轮", acts, " ")
    for (i = 0; i < n; ++i) {
      act = acts[1 + i % 4]
      head = sprintf("{  \"action\" : \"Action:%s\",  \"cli_ip\" : \"192.168.%03d.%03d\",  " \
        "\"cli_location\" : \"南京\",  \"cli_time\" : \"2027-01-02 06:%02d:%02d\",  " \
        "\"content\" : \"操作:%s\",  \"offsettime\" : \"%03d\",  \"program\" : \"Plsql\",  " \
        "\"program_duration\" : \"%03d\",  \"session_no\" : \"MGUID%017d\",  " \
        "\"user_name\" : \"", act, int(rand() * 256), int(rand() * 254) + 1, int(i / 60) % 60,
        i % 60, act, int(rand() * 1000), int(rand() * 1000), i)
      want = len ? len : 80 + int(rand() * 1121)
      # The head is longer than the shortest: those are cut to a shorter record of their own.
      if (want < length(head) + 10) head = sprintf("{\"session_no\":\"MGUID%017d\",\"user_name\":\"", i)
      # awk counts bytes here (LC_ALL=C), so the lengths are bytes.
      print head substr(pool, 1 + int(rand() * 2800), want - length(head) - 2) "\"}"
    }
  }' >"$1"
}
export LC_ALL=C
make_lines "$work/distinct300.jsonl" 300
make_lines "$work/distinctmixed.jsonl" 0

# The values of TABLE (best or cpu_at) for FEED and WHO, one per round.
per_round() {
  local -n table=$1
  local round
  for round in $(seq "$rounds"); do echo "${table[$2,$3,$round]:-0}"; done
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
    bare) [[ $2 == batched ]] && echo "bare plain loop" || echo "bare coalescing loop" ;;
    listen) echo "listen ($listen_path)" ;;
    plain) echo "listen --receive-path plain" ;;
    old) echo "earlier listen" ;;
  esac
}
who_all="bare listen plain"
[[ -n ${OLD:-} ]] && who_all="$who_all old"
# The receivers a feed is measured on: the replays judge every datagram, which the plain path
# alone does not change.
receivers_for() {
  case $1 in
    replay*) echo "${who_all/ plain/}" ;;
    *) echo "$who_all" ;;
  esac
}

echo "loopback, batch --threads $threads, ${seconds} s per step, $rounds rounds;" \
  "receivers on $listen_receivers threads"
echo "load: $(uptime)"
printf "%-11s %-30s %10s %12s %12s %10s %10s  %s\n" "feed" "receiver" "rate" "sent" "received" \
  "lost" "CPU us/dg" "drops per socket"
declare -A best cpu_at bounded cpu_step best_step
for round in $(seq "$rounds"); do
  for feed in $feeds; do
    rates=$segmented_rates
    [[ $feed == batched ]] && rates=$batched_rates
    [[ $feed == replay* ]] && rates=$replay_rates
    who_feed=$(receivers_for "$feed")
    declare -A going=()
    for who in $who_feed; do going[$who]=1; best[$feed,$who,$round]=0; done
    for rate in $rates; do
      for who in $who_feed; do
        ((going[$who])) || continue
        name="$round-$feed-$who-$rate"
        read -r sent got per drops <<<"$(run "$who" "$feed" "$name" "$rate")"
        if lost "$sent" "$got"; then
          read -r sent got per drops <<<"$(run "$who" "$feed" "$name" "$rate")"
        fi
        printf "%-11s %-30s %10s %12s %12s %10s %10s  %s\n" "$feed" "$(names "$who" "$feed")" \
          "$rate" "$sent" "$got" "$((sent - got))" "$per" "$drops"
        cpu_step[$feed,$who,$round,$rate]=$per
        if lost "$sent" "$got"; then
          going[$who]=0
        else
          best[$feed,$who,$round]=$(reached "$sent")
          best_step[$feed,$who,$round]=$rate
          cpu_at[$feed,$who,$round]=$per
          if short "$sent" "$rate"; then
            bounded[$feed]=" (the sender's limit)"
            bounded[$feed,$round]=1
          fi
        fi
      done
      # The sender's limit ends this round's steps; the next round steps again.
      [[ -n ${bounded[$feed,$round]:-} ]] && break
      any=0
      for who in $who_feed; do ((going[$who])) && any=1; done
      ((any)) || break
    done
  done
done

echo
echo "zero-drop rate per second, and CPU us per datagram at that step," \
  "min / median / max over $rounds rounds"
for feed in $feeds; do
  for who in $(receivers_for "$feed"); do
    # shellcheck disable=SC2046
    read -r rmin rmed rmax <<<"$(spread $(per_round best "$feed" "$who"))"
    # shellcheck disable=SC2046
    read -r cmin cmed cmax <<<"$(spread $(per_round cpu_at "$feed" "$who"))"
    printf "%-11s %-30s %10s %10s %10s/s   CPU %s %s %s%s\n" "$feed" "$(names "$who" "$feed")" \
      "$rmin" "$rmed" "$rmax" "$cmin" "$cmed" "$cmax" "${bounded[$feed]:-}"
  done
done
for feed in $feeds; do
  for who in $(receivers_for "$feed"); do
    [[ $who == bare ]] && continue
    # shellcheck disable=SC2046
    read -r _ lmed _ <<<"$(spread $(per_round best "$feed" "$who"))"
    # shellcheck disable=SC2046
    read -r _ bmed _ <<<"$(spread $(per_round best "$feed" bare))"
    awk -v l="$lmed" -v p="$bmed" -v what="$(names "$who" "$feed")" -v f="$feed" \
      -v base="$(names bare "$feed")" \
      'BEGIN { printf "%-11s ratio %-30s / %s: %.3f\n", f, what, base, p ? l / p : 0 }'
  done
done

# The replays' bar: the bare loop's CPU per datagram plus a full SIMD validation of each line
# (simdjson's DOM parse of padded copies, json_bench), taken here in the same run.
json_bench=$bin/json_bench
for feed in $feeds; do
  [[ $feed == replay* && -x $json_bench ]] || continue
  file=$work/distinct300.jsonl
  [[ $feed == replaymixed ]] && file=$work/distinctmixed.jsonl
  TRELVIK_JSON_LINES=$file "$json_bench" --benchmark_filter='Lines' --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv >"$work/$feed.json.csv" \
    2>/dev/null || true
  ns() { awk -F, -v b="\"$1_median\"" '$1 == b { print $3 }' "$work/$feed.json.csv"; }
  # Both at listen's own highest zero-drop step, so that batching is alike.
  lcpus=() bcpus=()
  for round in $(seq "$rounds"); do
    step=${best_step[$feed,listen,$round]:-}
    [[ -n $step ]] || continue
    lcpus+=("${cpu_step[$feed,listen,$round,$step]}")
    bcpus+=("${cpu_step[$feed,bare,$round,$step]:-0}")
  done
  read -r _ lcpu _ <<<"$(spread "${lcpus[@]:-0}")"
  read -r _ bcpu _ <<<"$(spread "${bcpus[@]:-0}")"
  awk -v f="$feed" -v own="$(ns BM_OwnValidatorLines)" -v judge="$(ns BM_PayloadCountLines)" \
    -v simd="$(ns BM_SimdjsonDomLines)" -v l="$lcpu" -v b="$bcpu" 'BEGIN {
      printf "%-11s per line: own check %.1f ns, payload judge %.1f ns, simdjson %.1f ns;", f,
        own, judge, simd
      printf " at listen'"'"'s best step: listen %.1f ns/dg, bar (bare %.1f + simdjson) %.1f ns:" \
        " %.2f of it\n", l * 1e3,
        b * 1e3, b * 1e3 + simd, (b * 1e3 + simd) ? l * 1e3 / (b * 1e3 + simd) : 0 }'
done
echo "load: $(uptime)"

[[ -z $curve ]] && exit 0

# The receivers curve: for each count, the highest zero-drop rate of the segmented feed into
# the bare coalescing loop and into listen on that many threads, median over the rounds.
echo
echo "receivers curve: segmented feed, batch --threads $threads, $rounds rounds"
printf "%-10s %14s %14s %8s\n" receivers "bare /s" "listen /s" ratio
declare -A top
for round in $(seq "$rounds"); do
  for count in $curve; do
    curve_receivers=$count
    for who in bare listen; do
      top[$count,$who,$round]=0
      for rate in $segmented_rates; do
        name="curve-$round-$count-$who-$rate"
        read -r sent got per drops <<<"$(run "$who" segmented "$name" "$rate")"
        if lost "$sent" "$got"; then
          read -r sent got per drops <<<"$(run "$who" segmented "$name" "$rate")"
        fi
        lost "$sent" "$got" && break
        top[$count,$who,$round]=$(reached "$sent")
        short "$sent" "$rate" && break
      done
    done
    curve_receivers=""
  done
done
: >"$work/curve"
for count in $curve; do
  # shellcheck disable=SC2046
  read -r _ bmed _ <<<"$(spread $(per_round top "$count" bare))"
  # shellcheck disable=SC2046
  read -r _ lmed _ <<<"$(spread $(per_round top "$count" listen))"
  echo "$count $bmed $lmed" >>"$work/curve"
  awk -v c="$count" -v b="$bmed" -v l="$lmed" \
    'BEGIN { printf "%-10s %14.0f %14.0f %8.3f\n", c, b, l, b ? l / b : 0 }'
done
echo "load: $(uptime)"

# The chart: zero-drop rate over receivers, both lines, axes in millions per second.
mkdir -p "$(dirname "$chart")"
awk -v title="listen and the bare coalescing loop: zero-drop rate by receiving threads" \
  -v note="loopback, trelvik batch --threads $threads segmented, median of $rounds rounds" '
  { n++; x[n] = $1; b[n] = $2; l[n] = $3; if ($1 > xmax) xmax = $1
    if ($2 > ymax) ymax = $2; if ($3 > ymax) ymax = $3 }
  END {
    W = 720; H = 420; L = 70; R = 20; T = 50; B = 60; pw = W - L - R; ph = H - T - B
    step = 1e6; while (ymax / step > 10) step *= 2; top = (int(ymax / step) + 1) * step
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" font-size=\"12\">\n", W, H
    printf "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", W, H
    printf "<text x=\"%d\" y=\"22\" font-size=\"15\">%s</text>\n", L, title
    printf "<text x=\"%d\" y=\"40\" fill=\"#555\">%s</text>\n", L, note
    for (v = 0; v <= top; v += step) {
      y = T + ph - v / top * ph
      printf "<line x1=\"%d\" x2=\"%d\" y1=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", L, L + pw, y, y
      printf "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\">%gM/s</text>\n", L - 6, y + 4, v / 1e6
    }
    for (i = 1; i <= n; i++) {
      px = L + x[i] / xmax * pw
      printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%d</text>\n", px, T + ph + 18, x[i]
    }
    printf "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">receiving threads (--receivers)</text>\n", L + pw / 2, H - 14
    split("#1f77b4 #d62728", colour, " ")
    for (s = 1; s <= 2; s++) {
      pts = ""
      for (i = 1; i <= n; i++) {
        v = s == 1 ? b[i] : l[i]
        pts = pts sprintf("%.1f,%.1f ", L + x[i] / xmax * pw, T + ph - v / top * ph)
      }
      printf "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"2\" points=\"%s\"/>\n", colour[s], pts
      printf "<text x=\"%d\" y=\"%d\" fill=\"%s\">%s</text>\n", L + 10, T + 16 * s, colour[s], s == 1 ? "bare coalescing loop" : "trelvik listen"
    }
    print "</svg>"
  }' "$work/curve" >"$chart"
echo "chart: $chart"
