#!/usr/bin/env bash
# The capacity of each collector with the settings in examples/collectors/, found by
# `trelvik batch --ramp` with a manifest: a private instance of each (own configuration, pid
# file and output in a temporary folder, a free loopback port; never the system's service),
# stopped by its process id at the end. For each it prints the ramp as batch saw it (the
# kernel's drops on the collector's socket), then the collector's own count and the balance
# with what was sent, then `trelvik check` of what the collector stored: each step's loss as
# the store saw it and the capacity from it (the answer for a collector on another machine).
# Needs what ./setup.sh --test installs.
#   scripts/collector-capacity.sh [BIN_DIR]
# RAMP_SYSLOG_NG, RAMP_RSYSLOG (FROM:TO:STEP), STEP_SECONDS, REPEAT (K runs a rate) and
# REPEAT_ORDER (interleaved or in-turn) change the search; KEEP=DIR keeps the manifests and
# stores in DIR.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bin=${1:-build/default/bin}
ramp_syslog_ng=${RAMP_SYSLOG_NG:-5k:100k:5k}
ramp_rsyslog=${RAMP_RSYSLOG:-20k:400k:20k}
step_seconds=${STEP_SECONDS:-5}
repeat=${REPEAT:-1}
repeat_order=${REPEAT_ORDER:-interleaved}
rsyslog_root=${TRELVIK_RSYSLOG_ROOT:-/opt/trelvik-collectors/rsyslog}

dir=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [[ -n ${KEEP:-} ]]; then
    mkdir -p "$KEEP" && cp -r "$dir"/. "$KEEP"/
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

# A UDP port nothing on this machine holds now.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 20000))
    grep -qi ":$(printf '%04X' "$port") " /proc/net/udp /proc/net/udp6 || { echo "$port"; return; }
  done
}

# Waits until something receives on the port.
wait_bound() {
  local hex i
  hex=$(printf '%04X' "$1")
  for ((i = 0; i < 300; i++)); do
    grep -qi "^ *[0-9]*: [0-9A-F]*:$hex " /proc/net/udp && return 0
    sleep 0.1
  done
  echo "collector-capacity: nothing bound port $1" >&2
  return 1
}

# The kernel's drop count on the sockets bound to the port (the last column of /proc/net/udp).
kernel_drops() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v hex=":$hex" 'toupper($2) ~ hex"$" { drops += $NF } END { print drops + 0 }' /proc/net/udp
}

# What the collector counted as taken from its socket: syslog-ng's source "processed", rsyslog's
# imudp "msgs.received" (impstats writes it once a second).
collector_count() {
  local name=$1 work=$2
  if [[ $name == syslog-ng ]]; then
    /usr/sbin/syslog-ng-ctl stats --control="$work/syslog-ng.ctl" |
      awk -F';' '$1 ~ /^src\./ && $2 ~ /#0$/ && $5 == "processed" { n = $6 } END { print n + 0 }'
  else
    grep '"imudp(w0)"' "$work/rsyslog-stats.log" | grep -o '"msgs.received": [0-9]*' | tail -1 |
      grep -o '[0-9]*$'
  fi
}

# Waits until the collector's count stays put for 3 s (rsyslog reports once a second).
settle() {
  local name=$1 work=$2 last=-1 now i
  for ((i = 0; i < 120; i++)); do
    sleep 1
    now=$(collector_count "$name" "$work" || echo -1)
    [[ $now == "$last" && $((i % 3)) == 2 ]] && break
    [[ $now != "$last" ]] && last=$now
  done
}

measure() {
  local name=$1 port=$2 ramp=$3 work=$4
  echo "## $name, port $port, --ramp $ramp --step-seconds $step_seconds --repeat $repeat" \
    "--repeat-order $repeat_order"
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
  local repeat_args=()
  ((repeat > 1)) && repeat_args=(--repeat "$repeat" --repeat-order "$repeat_order")
  "$bin/trelvik" batch -p "$port" --ramp "$ramp" --step-seconds "$step_seconds" \
    "${repeat_args[@]}" --manifest "$work/run.manifest" || true
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
  settle "$name" "$work"
  local sent refused counted dropped
  sent=$(awk '$1 == "end" { print $2 }' "$work/run.manifest")
  refused=$(awk '$1 == "refused" { print $2 }' "$work/run.manifest")
  counted=$(collector_count "$name" "$work")
  dropped=$(kernel_drops "$port")
  echo "balance: sent $((sent - refused)) (of $sent handed over, $refused refused);" \
    "$name counted $counted; the kernel dropped $dropped on its socket;" \
    "sent - counted - dropped = $((sent - refused - counted - dropped))"
  local stores=()
  for file in "$work/$name-parsed.log" "$work/$name-unparsed.log"; do
    [[ -f $file ]] && stores+=("$file")
  done
  echo "what $name stored, by trelvik check:"
  "$bin/trelvik" check --manifest "$work/run.manifest" "${stores[@]}" |
    grep -E '^(step|rate|capacity|total|result|altered|foreign|refused)' || true
}

port=$(free_port)
work="$dir/syslog-ng"
mkdir "$work"
sed -e "s/\"6789\"/\"$port\"/" -e "s|/var/log/trelvik|$work|" \
  examples/collectors/syslog-ng.conf >"$dir/syslog-ng.conf"
/usr/sbin/syslog-ng --foreground --no-caps --cfgfile="$dir/syslog-ng.conf" \
  --pidfile="$work/syslog-ng.pid" --persist-file="$work/syslog-ng.persist" \
  --control="$work/syslog-ng.ctl" >"$work/syslog-ng.log" 2>&1 &
pids+=($!)
wait_bound "$port"
measure syslog-ng "$port" "$ramp_syslog_ng" "$work"
kill "${pids[0]}"

port=$(free_port)
work="$dir/rsyslog"
mkdir "$work"
sed -e "s/\"6789\"/\"$port\"/" -e "s|/var/log/trelvik|$work|" \
  examples/collectors/rsyslog.conf >"$dir/rsyslog.conf"
"$rsyslog_root/usr/sbin/rsyslogd" -M "$rsyslog_root/usr/lib/x86_64-linux-gnu/rsyslog" -n \
  -f "$dir/rsyslog.conf" -i "$work/rsyslog.pid" >"$work/rsyslog.log" 2>&1 &
pids+=($!)
wait_bound "$port"
measure rsyslog "$port" "$ramp_rsyslog" "$work"
