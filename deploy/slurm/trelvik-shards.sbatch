#!/bin/bash
# A sharded Trelvik load on Slurm: one shard per node, each taking its part of the rate and
# the count from SLURM_PROCID and SLURM_STEP_NUM_TASKS of the srun step, all starting their
# clocks at one instant, each serving its figures for Prometheus (the nodes and port listed in
# OUT/prometheus-targets.json for a file_sd_configs); then the shards' summaries merged into
# the job's output.
#   TRELVIK_TARGET=10.0.0.7 sbatch --nodes=8 trelvik-shards.sbatch
# Settings (environment, exported by sbatch):
#   TRELVIK_TARGET   the collector's address (required)      TRELVIK_PORT   6789
#   TRELVIK_RATE     datagrams/s, all shards together (200k) TRELVIK_COUNT  datagrams in all
#   TRELVIK_DURATION seconds per shard, when no count         TRELVIK_LEAD   seconds to the start (5)
#   TRELVIK_OUT      where the summaries go (./trelvik-JOBID) TRELVIK        the program (trelvik)
#   TRELVIK_METRICS  where each shard serves its figures for Prometheus (0.0.0.0:9711, one
#                    shard a node; empty: none)   TRELVIK_METRICS_LINGER  seconds kept up after
#SBATCH --job-name=trelvik-shards
#SBATCH --nodes=4
#SBATCH --ntasks-per-node=1
#SBATCH --exclusive
#SBATCH --output=trelvik-shards-%j.out
set -euo pipefail

trelvik=${TRELVIK:-trelvik}
target=${TRELVIK_TARGET:?set TRELVIK_TARGET to the collector address}
out=${TRELVIK_OUT:-${SLURM_SUBMIT_DIR:-$PWD}/trelvik-$SLURM_JOB_ID}
mkdir -p "$out"

load=(--rate "${TRELVIK_RATE:-200k}")
if [[ -n ${TRELVIK_COUNT:-} ]]; then load+=(--count "$TRELVIK_COUNT"); fi
if [[ -n ${TRELVIK_DURATION:-} ]]; then load+=(--duration "$TRELVIK_DURATION"); fi
if [[ -z ${TRELVIK_COUNT:-}${TRELVIK_DURATION:-} ]]; then load+=(--duration 10); fi
metrics=${TRELVIK_METRICS-0.0.0.0:9711}
if [[ -n $metrics ]]; then
  load+=(--metrics "$metrics")
  # Where Prometheus finds the shards: each node's address (as Slurm reaches it) and the port.
  targets=()
  for node in $(scontrol show hostnames "$SLURM_JOB_NODELIST"); do
    addr=$(scontrol -o show node "$node" | sed -n 's/.*NodeAddr=\([^ ]*\).*/\1/p')
    targets+=("\"${addr:-$node}:${metrics##*:}\"")
  done
  (IFS=,; printf '[{"labels": {"slurm_job_id": "%s"}, "targets": [%s]}]\n' "$SLURM_JOB_ID" "${targets[*]}") \
    >"$out/prometheus-targets.json"
fi
if [[ -n ${TRELVIK_METRICS_LINGER:-} ]]; then load+=(--metrics-linger "$TRELVIK_METRICS_LINGER"); fi

# Far enough ahead for srun to start a task on every node.
start=$(($(date +%s) + ${TRELVIK_LEAD:-5}))
echo "start-at: $start"

rc=0
srun --ntasks-per-node=1 --output="$out/batch-%N.json" --error="$out/batch-%N.err" \
  "$trelvik" batch --host "$target" --port "${TRELVIK_PORT:-6789}" "${load[@]}" \
  --start-at "$start" --json || rc=$?
# The merged summary whether every shard ran or not: it names the missing and failed ones.
"$trelvik" merge "$out"/batch-*.json || { status=$?; ((rc)) || rc=$status; }
exit "$rc"
