#!/usr/bin/env bash
# The sharded load on real engines, each shard on a host of its own: network namespaces on a
# bridge, one `trelvik listen` in another. The Kubernetes Job's pods are played by podman,
# one per index, against the listen Deployment's pod; the same load goes through Slurm
# (slurmctld, one slurmd per host, srun and the sbatch script of deploy/slurm). Every case
# checks each shard's summary against what arrived from its address, the totals against what
# was asked, `trelvik merge`, and the arrival window against the load's length (the start
# skew).
#
#   tests/engines/run.sh        as root, after ./setup.sh --engines
#
# Network safety: the test subnet is blackholed in the machine's own namespace before
# anything starts, every client (Slurm's commands too) runs inside a namespace, and all that
# the test made (processes by id, namespaces, containers, images) goes on any exit.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
src=$PWD

subnet=10.231.20          # the test's private /24
listen_addr=$subnet.100
port=6789
hosts=4
count=40000               # datagrams in all, all shards together
rate=20000                # per second, all shards together
skew_limit=0.05           # seconds between the arrival window and count/rate, with --start-at
# How far ahead the sbatch script sets the common start: srun starts its tasks within a
# fraction of a second. podman's lead comes from how long it took to play the pods without.
lead_slurm=3

[[ $(id -u) -eq 0 ]] || { echo "engines: needs root (namespaces, podman, Slurm)" >&2; exit 2; }
for tool in ip nsenter unshare podman buildah slurmctld slurmd srun sbatch munged node kubectl; do
  command -v "$tool" >/dev/null || { echo "engines: $tool is missing (run ./setup.sh --engines)" >&2; exit 2; }
done

# One run at a time: the subnet and its blackhole route are the machine's.
exec 9>/run/tvk-engines.lock
flock -w 300 9 || { echo "engines: another run holds /run/tvk-engines.lock" >&2; exit 2; }

tag=tvk-e$$
work=$(mktemp -d /tmp/tvk-engines.XXXXXX)
chmod 0755 "$work"
namespaces=()
pids=()
route_added=0
store=$work/containers

cleanup() {
  local rc=$? pid
  trap - EXIT INT TERM
  set +e
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  # Only ever the test's own store, named here in case the trap fires before the export.
  if [[ -f $store/containers.conf ]]; then
    local own=(env CONTAINERS_STORAGE_CONF="$store/storage.conf" CONTAINERS_CONF="$store/containers.conf")
    "${own[@]}" podman pod rm --force --all >/dev/null 2>&1
    "${own[@]}" podman rm --force --all >/dev/null 2>&1
    "${own[@]}" podman rmi --force --all >/dev/null 2>&1
  fi
  # Whatever still runs in the test's namespaces (a Slurm step, a container) is the test's.
  for ns in "${namespaces[@]}"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
  done
  for ns in "${namespaces[@]}"; do ip netns delete "$ns" 2>/dev/null; done
  ((route_added)) && ip route delete blackhole "$subnet.0/24" 2>/dev/null
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say() { echo "engines: $*"; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
start_in() { awk -v n="$(now)" -v d="$1" 'BEGIN { printf "%.3f", n + d }'; }
results=()

# --- the network --------------------------------------------------------------------------

# The subnet must be free here: no route or address of the machine's may lead into it.
if ip -4 route show match "$subnet.0/24" | grep -v '^default' | grep -q . ||
  ip -4 -o addr show | grep -q " $subnet\."; then
  echo "engines: $subnet.0/24 is in use on this machine: $(ip -4 route show match "$subnet.0/24")" >&2
  exit 2
fi
ip route add blackhole "$subnet.0/24"
route_added=1

netns_add() {
  ip netns add "$1"
  namespaces+=("$1")
  ip -n "$1" link set lo up
}
sw=$tag-sw
netns_add "$sw"
ip -n "$sw" link add br0 type bridge
ip -n "$sw" link set br0 up
# host NAME ADDRESS: a namespace joined to the bridge with a veth pair.
host() {
  netns_add "$tag-$1"
  ip -n "$sw" link add "v-$1" type veth peer name eth0 netns "$tag-$1"
  ip -n "$sw" link set "v-$1" master br0 up
  ip -n "$tag-$1" addr add "$2/24" dev eth0
  ip -n "$tag-$1" link set eth0 up
}
host ctl "$subnet.2"
host lsn "$listen_addr"
for ((i = 0; i < hosts; i++)); do host "h$i" "$subnet.$((10 + i))"; done
# A route lookup only (nothing is sent): no namespace may reach beyond the subnet.
for ns in ctl lsn $(seq -f 'h%.0f' 0 $((hosts - 1))); do
  if ip -n "$tag-$ns" route get 198.51.100.1 >/dev/null 2>&1; then
    echo "engines: namespace $ns has a route out of the test subnet" >&2
    exit 1
  fi
done
# inside NS COMMAND...: in one of the test's namespaces. (Daemons are started with ip netns
# exec itself, not through this function, so that $! is the daemon's own process.)
inside() { local ns=$1; shift; ip netns exec "$tag-$ns" "$@"; }

# --- the image and the manifests ---------------------------------------------------------

mkdir -p "$store"
cat >"$store/storage.conf" <<EOF
[storage]
driver = "vfs"
graphroot = "$store/graph"
runroot = "$store/run"
EOF
# runc and cgroupfs: crun and systemd's cgroups do not work on this machine's hybrid setup;
# no CAP_SYS_RESOURCE for the default ulimits.
cat >"$store/containers.conf" <<EOF
[containers]
default_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]
[engine]
tmp_dir = "$store/libpod"
runtime = "runc"
cgroup_manager = "cgroupfs"
events_logger = "file"
EOF
export CONTAINERS_STORAGE_CONF=$store/storage.conf CONTAINERS_CONF=$store/containers.conf

t=$(now)
image=$(scripts/image.sh | tail -n 1)
bin=$src/build/image/bin/trelvik
results+=("image $image built in $(since "$t") s")
say "${results[-1]}"
# What the manifests rely on: the entry point, an unprivileged numeric user (runAsNonRoot
# can only vouch for a number), the version as the tag and in the labels.
version=$("$bin" --version)
version=${version##* }
config=$(podman image inspect --format '{{json .Config.Entrypoint}} {{.Config.User}} {{index .Config.Labels "org.opencontainers.image.version"}} {{index .Config.Labels "org.opencontainers.image.licenses"}} {{index .Config.Labels "org.opencontainers.image.source"}}' "$image")
[[ $image == *":$version" && $config == '["/usr/bin/trelvik"] 65532:65532 '"$version Apache-2.0 https://"* ]] || {
  echo "engines: the image $image is not as the manifests expect: $config" >&2
  exit 1
}
[[ $(podman run --rm --network none "$image" --version) == "Trelvik $version" ]] || {
  echo "engines: the image does not run trelvik $version" >&2
  exit 1
}

manifest_tool=(node "$src/tests/engines/schema/manifests.mjs")
[[ -d tests/engines/schema/node_modules ]] || { echo "engines: run ./setup.sh --engines (npm packages)" >&2; exit 2; }

# render DIR START_AT: the kustomization with this test's values, rendered to DIR/job.yaml.
render() {
  local dir=$1 start=$2
  mkdir -p "$dir"
  cp deploy/kubernetes/*.yaml "$dir/"
  local key value
  for key in SHARDS=$hosts TARGET=$listen_addr PORT=$port RATE=$rate COUNT=$count START_AT=$start; do
    value=${key#*=}
    key=${key%%=*}
    grep -q "^ *- $key=" "$dir/kustomization.yaml" || { echo "engines: the kustomization sets no $key" >&2; exit 1; }
    sed -i "s|^\( *- $key=\)[^ ]*|\1$value|" "$dir/kustomization.yaml"
  done
  kubectl kustomize "$dir" >"$dir/rendered.yaml"
}

t=$(now)
render "$work/manifests" 0
"${manifest_tool[@]}" check "$work/manifests/rendered.yaml" "$work/manifests/types" "$hosts" "$image"
results+=("manifests checked offline in $(since "$t") s")

# --- the receiver -------------------------------------------------------------------------

listen_pid=
start_listen() {
  ip netns exec "$tag-lsn" "$bin" listen --bind "$listen_addr" --port "$port" --json >"$1/listen.json" 2>"$1/listen.err" &
  listen_pid=$!
  pids+=("$listen_pid")
  for _ in $(seq 100); do
    grep -q "listening on" "$1/listen.err" && return
    sleep 0.05
  done
  echo "engines: listen did not start: $(cat "$1/listen.err")" >&2
  exit 1
}
stop_listen() {
  kill -INT "$listen_pid"
  wait "$listen_pid"
}

# verify CASE DIR START_AT WALL: the shards' summaries (DIR/batch-hK.json) against the
# receiver's, the totals, merge, and the arrival window.
verify() {
  local name=$1 dir=$2 start=$3 wall=$4 figures
  figures=$(node tests/engines/summaries.mjs "$dir" "$subnet" "$hosts" "$count" "$rate" "$start" "$skew_limit")
  "$bin" merge "$dir"/batch-h*.json --listen "$dir/listen.json" --json >"$dir/merge.json" || {
    echo "engines: $name: trelvik merge --listen exit $?: $(cat "$dir/merge.json")" >&2
    exit 1
  }
  local merged
  merged=$(node tests/engines/summaries.mjs --merged "$dir/merge.json" "$hosts" "$count")
  local rc=0
  "$bin" merge "$dir"/batch-h[1-9]*.json >"$dir/merge-missing.json" 2>&1 || rc=$?
  [[ $rc -eq 1 ]] && grep -q "shard 0 .*missing" "$dir/merge-missing.json" || {
    echo "engines: $name: merge without shard 0 exit $rc, not 1: $(cat "$dir/merge-missing.json")" >&2
    exit 1
  }
  results+=("$name: $wall; $figures; $merged; merge exits 0, and 1 without shard 0")
  say "${results[-1]}"
}

# --- Kubernetes Job pods, played by podman -----------------------------------------------

# play DIR [INDEX=ARG]: each pod of DIR/rendered.yaml in its host's namespace, then waits
# for them; DIR/exit-hK holds each shard's exit code, DIR/batch-hK.json its summary.
# The listen Deployment's pod in the receiver's namespace, as the shards' target.
listen_ctr=trelvik-listen-listen
start_listen_pod() {
  nsenter --net="/run/netns/$tag-lsn" podman kube play --network host "$1/pod-listen.yaml" >/dev/null
  for _ in $(seq 100); do
    podman logs "$listen_ctr" 2>&1 | grep -q "listening on" && return
    sleep 0.05
  done
  echo "engines: the listen pod did not start: $(podman logs "$listen_ctr" 2>&1)" >&2
  exit 1
}
# As a Deployment scaled to 0 ends it: SIGTERM, upon which listen prints its summary.
stop_listen_pod() {
  podman stop --time 10 "$listen_ctr" >/dev/null
  podman logs "$listen_ctr" >"$1/listen.json" 2>&1
  local code
  code=$(podman inspect --format '{{.State.ExitCode}}' "$listen_ctr")
  podman pod rm --force trelvik-listen >/dev/null
  [[ $code == 0 ]] || { echo "engines: listen pod exit $code: $(cat "$1/listen.json")" >&2; exit 1; }
}

# play DIR: each shard's pod in its host's namespace, then waits for them; DIR/exit-hK holds
# each shard's exit code, DIR/batch-hK.json its log.
played_in=0
play() {
  local dir=$1 i t user
  t=$(now)
  for ((i = 0; i < hosts; i++)); do
    nsenter --net="/run/netns/$tag-h$i" podman kube play --network host "$dir/pod-$i.yaml" >/dev/null
  done
  played_in=$(since "$t")
  for ((i = 0; i < hosts; i++)); do
    # Bounded, so that a shard that never ends fails the run instead of stalling it.
    timeout 120 podman wait "trelvik-shards-$i-batch" >"$dir/exit-h$i"
    # Both streams in one file, as kubectl logs gives them: merge skips the lines not JSON.
    podman logs "trelvik-shards-$i-batch" >"$dir/batch-h$i.json" 2>&1
    user=$(podman inspect --format '{{.Config.User}}' "trelvik-shards-$i-batch")
    [[ $user == 65532* ]] || { echo "engines: pod $i ran as user '$user', not 65532" >&2; exit 1; }
    podman pod rm --force "trelvik-shards-$i" >/dev/null
  done
}

# podman_case NAME LEAD: the Job's pods with a common start LEAD seconds ahead (0: none).
podman_case() {
  local name=$1 start=0 dir=$work/$1 t i
  [[ $2 == 0 ]] || start=$(start_in "$2")
  render "$dir" "$start"
  "${manifest_tool[@]}" pods "$dir/rendered.yaml" "$dir"
  start_listen_pod "$dir"
  t=$(now)
  play "$dir"
  local seconds
  seconds=$(since "$t")
  stop_listen_pod "$dir"
  for ((i = 0; i < hosts; i++)); do
    [[ $(cat "$dir/exit-h$i") == 0 ]] || {
      echo "engines: $name: pod $i exit $(cat "$dir/exit-h$i"): $(cat "$dir/batch-h$i.json")" >&2
      exit 1
    }
  done
  local wall="$seconds s wall, the pods played in $played_in s"
  [[ $2 == 0 ]] || wall+=", the start set $2 s ahead"
  verify "$name" "$dir" "$start" "$wall"
}

podman_bad_case() {
  local dir=$work/podman-bad code action
  render "$dir" 0
  "${manifest_tool[@]}" pods "$dir/rendered.yaml" "$dir" 1=--workers=1
  start_listen_pod "$dir"
  play "$dir"
  stop_listen_pod "$dir"
  code=$(cat "$dir/exit-h1")
  action=$("${manifest_tool[@]}" policy "$dir/rendered.yaml" "$code")
  [[ $code == 2 && $action == FailJob ]] || {
    echo "engines: podman: the shard with a bad argument exit $code ($action), not 2 (FailJob)" >&2
    exit 1
  }
  results+=("podman: a shard with a bad argument exits 2; the Job's podFailurePolicy: $action")
  say "${results[-1]}"
}

podman_case podman-no-start-at 0
# Twice what playing the shards took, and two seconds for rendering and the listen pod.
podman_case podman-start-at "$(awk -v p="$played_in" 'BEGIN { printf "%.1f", 2 * p + 2 }')"
podman_bad_case

# --- Slurm ----------------------------------------------------------------------------------

slurm=$work/slurm
mkdir -p "$slurm/state" "$slurm/munge"
chown munge:munge "$slurm/munge"
# munged wants its socket's folder open to all for lookup, and no more.
chmod 0711 "$slurm/munge"
head -c 1024 /dev/urandom >"$slurm/munge/munge.key"
chown munge:munge "$slurm/munge/munge.key"
chmod 0400 "$slurm/munge/munge.key"
# munged speaks on a Unix socket only; it runs in the controller's namespace all the same.
ip netns exec "$tag-ctl" setpriv --reuid=munge --regid=munge --init-groups /usr/sbin/munged --foreground \
  --socket="$slurm/munge/munge.socket" --key-file="$slurm/munge/munge.key" \
  --pid-file="$slurm/munge/munged.pid" --log-file="$slurm/munge/munged.log" \
  --seed-file="$slurm/munge/munged.seed" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S $slurm/munge/munge.socket ]] && break; sleep 0.05; done
[[ -S $slurm/munge/munge.socket ]] || { echo "engines: munged did not start" >&2; exit 1; }

{
  cat <<EOF
ClusterName=tvk
SlurmctldHost=ctl($subnet.2)
SlurmUser=root
AuthType=auth/munge
AuthInfo=socket=$slurm/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$slurm/state
SlurmdSpoolDir=$slurm/spool-%n
SlurmctldPidFile=$slurm/slurmctld.pid
SlurmdPidFile=$slurm/slurmd-%n.pid
SlurmctldLogFile=$slurm/slurmctld.log
SlurmdLogFile=$slurm/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SelectType=select/linear
MpiDefault=none
ReturnToService=2
SlurmdTimeout=30
EOF
  for ((i = 0; i < hosts; i++)); do echo "NodeName=h$i NodeAddr=$subnet.$((10 + i)) CPUs=1 State=UNKNOWN"; done
  echo "PartitionName=tvk Nodes=h[0-$((hosts - 1))] Default=YES MaxTime=INFINITE State=UP"
} >"$slurm/slurm.conf"
# Autodetection of the cgroup version fails here; nothing uses cgroups with these plugins.
printf 'CgroupPlugin=cgroup/v1\nCgroupAutomount=no\n' >"$slurm/cgroup.conf"
export SLURM_CONF=$slurm/slurm.conf

t=$(now)
# Each daemon under a host name of its own, so that it finds its NodeName.
ip netns exec "$tag-ctl" unshare --uts sh -c 'hostname ctl && exec slurmctld -D -i' >"$slurm/slurmctld.out" 2>&1 &
pids+=($!)
for ((i = 0; i < hosts; i++)); do
  ip netns exec "$tag-h$i" unshare --uts sh -c "hostname h$i && exec slurmd -D" >"$slurm/slurmd-h$i.out" 2>&1 &
  pids+=($!)
done
idle() { [[ $(inside ctl timeout 5 sinfo -h -t idle -o %D 2>/dev/null) == "$hosts" ]]; }
for _ in $(seq 300); do idle && break; sleep 0.1; done
idle || {
  echo "engines: Slurm's nodes are not idle: $(inside ctl timeout 5 sinfo 2>&1)" >&2
  tail -n 5 "$slurm"/*.log "$slurm"/*.out >&2
  exit 1
}
results+=("slurm: controller and $hosts nodes up in $(since "$t") s")
say "${results[-1]}"

# The sbatch script, with the common start it sets itself.
slurm_script_case() {
  local name=slurm-sbatch dir=$work/slurm-sbatch t
  mkdir -p "$dir"
  start_listen "$dir"
  t=$(now)
  local job state code
  job=$(cd "$dir" && TRELVIK=$bin TRELVIK_TARGET=$listen_addr TRELVIK_PORT=$port TRELVIK_RATE=$rate \
    TRELVIK_COUNT=$count TRELVIK_LEAD=$lead_slurm TRELVIK_OUT=$dir \
    inside ctl sbatch --parsable --nodes="$hosts" --time=2 --output="$dir/job.out" \
    "$src/deploy/slurm/trelvik-shards.sbatch")
  # Polled here rather than with sbatch --wait, which looks every few seconds.
  for _ in $(seq 1200); do
    state=$(inside ctl scontrol -o show job "$job")
    [[ $state =~ JobState=(PENDING|CONFIGURING|RUNNING|COMPLETING) ]] || break
    sleep 0.1
  done
  local seconds
  seconds=$(since "$t")
  stop_listen
  [[ $state =~ JobState=([A-Z_]+).*\ ExitCode=([0-9]+) ]] && code=${BASH_REMATCH[2]}
  [[ ${BASH_REMATCH[1]:-} == COMPLETED && $code == 0 ]] || {
    echo "engines: $name: the job ended ${BASH_REMATCH[1]:-?} exit ${code:-?}: $(cat "$dir/job.out")" >&2
    exit 1
  }
  local start
  start=$(sed -n 's/^start-at: //p' "$dir/job.out")
  [[ -n $start ]] || { echo "engines: $name: the script said no start: $(cat "$dir/job.out")" >&2; exit 1; }
  verify "$name" "$dir" "$start" "$seconds s wall, the start set $lead_slurm s ahead"
}

slurm_srun_case() {
  local name=slurm-srun-no-start-at dir=$work/slurm-srun t rc=0
  mkdir -p "$dir"
  start_listen "$dir"
  t=$(now)
  inside ctl srun --nodes="$hosts" --ntasks-per-node=1 --chdir="$dir" --time=2 \
    --output="$dir/batch-%N.json" --error="$dir/batch-%N.err" \
    "$bin" batch --host "$listen_addr" --port "$port" --rate "$rate" --count "$count" --json || rc=$?
  local seconds
  seconds=$(since "$t")
  stop_listen
  [[ $rc -eq 0 ]] || { echo "engines: $name: srun exit $rc: $(cat "$dir"/*.err)" >&2; exit 1; }
  verify "$name" "$dir" 0 "$seconds s wall"
}

slurm_bad_case() {
  local dir=$work/slurm-bad rc=0
  mkdir -p "$dir"
  start_listen "$dir"
  # Task 1 alone gets the bad argument.
  cat >"$dir/tasks.conf" <<EOF
1 $bin batch --host $listen_addr --port $port --count 100 --rate 1000 --json --workers=1
* $bin batch --host $listen_addr --port $port --count 100 --rate 1000 --json
EOF
  inside ctl srun --nodes="$hosts" --ntasks="$hosts" --ntasks-per-node=1 --chdir="$dir" --time=2 \
    --output="$dir/batch-%N.json" --error="$dir/batch-%N.err" --multi-prog "$dir/tasks.conf" || rc=$?
  stop_listen
  [[ $rc -eq 2 ]] || { echo "engines: slurm: a shard with a bad argument gave srun exit $rc, not 2" >&2; exit 1; }
  results+=("slurm: a shard with a bad argument makes srun exit 2")
  say "${results[-1]}"
}

slurm_script_case
slurm_srun_case
slurm_bad_case

echo
echo "engines: all cases passed (load: $hosts shards, $count datagrams at $rate/s in all)"
printf '  %s\n' "${results[@]}"
