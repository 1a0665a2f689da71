#!/usr/bin/env bash
# The capacity of each collector with the settings in examples/collectors/, found by
# `trelvik batch --ramp`: a private instance of each (own configuration, pid file and output in
# a temporary folder, a free loopback port; never the system's service), stopped by its process
# id at the end. Needs what ./setup.sh --test installs.
#   scripts/collector-capacity.sh [BIN_DIR]
# RAMP_SYSLOG_NG, RAMP_RSYSLOG (FROM:TO:STEP) and STEP_SECONDS change the search.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bin=${1:-build/default/bin}
ramp_syslog_ng=${RAMP_SYSLOG_NG:-5k:100k:5k}
ramp_rsyslog=${RAMP_RSYSLOG:-20k:400k:20k}
step_seconds=${STEP_SECONDS:-5}
rsyslog_root=${TRELVIK_RSYSLOG_ROOT:-/opt/trelvik-collectors/rsyslog}

dir=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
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

measure() {
  local name=$1 port=$2 ramp=$3
  echo "## $name, port $port, --ramp $ramp --step-seconds $step_seconds"
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
  "$bin/trelvik" batch -p "$port" --ramp "$ramp" --step-seconds "$step_seconds"
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
}

port=$(free_port)
mkdir "$dir/syslog-ng"
sed -e "s/\"6789\"/\"$port\"/" -e "s|/var/log/trelvik|$dir/syslog-ng|" \
  examples/collectors/syslog-ng.conf >"$dir/syslog-ng.conf"
/usr/sbin/syslog-ng --foreground --no-caps --cfgfile="$dir/syslog-ng.conf" \
  --pidfile="$dir/syslog-ng.pid" --persist-file="$dir/syslog-ng.persist" \
  --control="$dir/syslog-ng.ctl" >"$dir/syslog-ng.log" 2>&1 &
pids+=($!)
wait_bound "$port"
measure syslog-ng "$port" "$ramp_syslog_ng"
kill "${pids[0]}"

port=$(free_port)
mkdir "$dir/rsyslog"
sed -e "s/\"6789\"/\"$port\"/" -e "s|/var/log/trelvik|$dir/rsyslog|" \
  examples/collectors/rsyslog.conf >"$dir/rsyslog.conf"
"$rsyslog_root/usr/sbin/rsyslogd" -M "$rsyslog_root/usr/lib/x86_64-linux-gnu/rsyslog" -n \
  -f "$dir/rsyslog.conf" -i "$dir/rsyslog.pid" >"$dir/rsyslog.log" 2>&1 &
pids+=($!)
wait_bound "$port"
measure rsyslog "$port" "$ramp_rsyslog"
