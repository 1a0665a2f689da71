#!/usr/bin/env bash
# What a scrape costs a run: `trelvik batch --rate max` into a plain receiver (bare_udp_receiver),
# scraped every 100 ms at its --metrics endpoint, beside the same run without --metrics (while the
# same scraper reads an idle listen's endpoint). The
# rounds are interleaved, ROUNDS of each; the figures are whole-process CPU seconds of the sender
# and the datagrams it sent per second, as medians, and their ratios (scraped / none); on a busy
# machine the sender's share of the cores moves both, so the datagrams per CPU second say most.
#   bench/metrics_scrape_cost.sh [BIN_DIR] [SECONDS] [ROUNDS]   (build/default/bin, 3, 7)
# THREADS (3) sets batch --threads.
set -euo pipefail

bin=${1:-build/default/bin}
seconds=${2:-3}
rounds=${3:-7}
threads=${THREADS:-3}
trelvik=$bin/trelvik
receiver=$bin/bare_udp_receiver
for program in "$trelvik" "$receiver"; do
  [[ -x $program ]] || { echo "metrics_scrape_cost: $program is not built" >&2; exit 2; }
done
command -v python3 >/dev/null || { echo "metrics_scrape_cost: needs python3" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -n ${KEEP_WORK:-} ]] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

field() { sed -n "s/.*\"$2\":\([0-9.e+-]*\).*/\1/p" "$1"; }

# What the sed expression EXPR takes from FILE once a program has written it there, waited for
# up to 10 s; empty when it never came.
wait_for() {
  local found=""
  for _ in $(seq 1000); do
    found=$(sed -n "$2" "$1" 2>/dev/null || true)
    [[ -n $found ]] && break
    sleep 0.01
  done
  echo "$found"
}
metrics_url='s/.*metrics at \(http[^ ]*\)$/\1/p'

"$receiver" 0 4 >"$work/receiver.out" 2>"$work/receiver.err" &
pids+=($!)
port=$(wait_for "$work/receiver.err" 's/.*listening on .*:\([0-9]*\)$/\1/p')
[[ -n $port ]] || { echo "metrics_scrape_cost: the receiver did not start" >&2; exit 1; }

# Scrapes URL every 100 ms until it stops answering, in one process (a new curl each time would
# cost the machine more than a scrape costs the run).
scrape() {
  python3 -c '
import sys, time, urllib.request
while True:
    try:
        urllib.request.urlopen(sys.argv[1], timeout=1).read()
    except OSError:
        break
    time.sleep(0.1)
' "$1" &
  scraper=$!
}

# An idle listen's endpoint, which the unscraped runs' scraper reads instead, so that both kinds
# of round share the machine with the same scraper.
"$trelvik" listen -p 0 --metrics 0 >"$work/idle.out" 2>"$work/idle.err" &
pids+=($!)
idle=$(wait_for "$work/idle.err" "$metrics_url")
[[ -n $idle ]] || { echo "metrics_scrape_cost: the idle listen did not start" >&2; exit 1; }

# One run: NAME, then whether its own endpoint is scraped. Appends "cpu_seconds rate" to
# $work/NAME.
run() {
  local name=$1 scraped=$2 TIMEFORMAT='%U %S' scraper=""
  local args=(batch -p "$port" --threads "$threads" --rate max -d "$seconds" --json)
  [[ $scraped == yes ]] && args+=(--metrics 0 --metrics-linger 0)
  rm -f "$work/run.err"
  { time "$trelvik" "${args[@]}" >"$work/run.out" 2>"$work/run.err"; } 2>"$work/run.cpu" &
  local runner=$!
  if [[ $scraped == yes ]]; then
    scrape "$(wait_for "$work/run.err" "$metrics_url")"
  else
    scrape "$idle"
  fi
  wait "$runner"
  kill "$scraper" 2>/dev/null || true
  wait "$scraper" 2>/dev/null || true
  awk -v c="$(tail -n 1 "$work/run.cpu" | awk '{ print $1 + $2 }')" \
    -v n="$(field "$work/run.out" sent)" -v s="$(field "$work/run.out" elapsed_seconds)" \
    'BEGIN { printf "%.3f %.0f\n", c, n / s }' >>"$work/$name"
}

median() { sort -g -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END {
  print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for ((i = 1; i <= rounds; i++)); do
  run none no
  run scraped yes
done
for name in none scraped; do
  awk -v s="$seconds" '{ print $1, $2, $2 * s / $1 }' "$work/$name" >"$work/$name.per_cpu"
  printf "%-8s cpu %6.3f s  rate %9.0f/s  per CPU second %9.0f  (medians of %d)\n" "$name" \
    "$(median "$work/$name" 1)" "$(median "$work/$name" 2)" "$(median "$work/$name.per_cpu" 3)" \
    "$rounds"
done
awk -v a="$(median "$work/scraped" 1)" -v b="$(median "$work/none" 1)" \
  -v c="$(median "$work/scraped" 2)" -v d="$(median "$work/none" 2)" \
  -v e="$(median "$work/scraped.per_cpu" 3)" -v f="$(median "$work/none.per_cpu" 3)" \
  'BEGIN { printf "scraped / none: cpu %.3f, rate %.3f, per CPU second %.3f\n", a / b, c / d, e / f }'
