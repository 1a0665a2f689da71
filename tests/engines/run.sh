#!/usr/bin/env bash
# The sharded load on real engines, each shard on a host of its own: network namespaces on a
# bridge, one `trelvik listen` in another. The Kubernetes Job's pods are played by podman,
# one per index, against the listen Deployment's pod; the same load goes through Slurm
# (slurmctld, one slurmd per host, srun and the sbatch script of deploy/slurm). The load's
# count and rate do not divide by the shards, so that every shard's own part (the remainders
# to the lowest indices) is checked. Every case checks each shard's summary against its part
# and against what arrived from its address, the totals against what was asked, `trelvik
# merge`, and the arrival window against the load's length (the start skew). The pods' logs
# are collected and merged by deploy/kubernetes/collect.sh, its kubectl calls answered from
# podman. Then loads that went wrong, which merge must name: a shard ended by SIGTERM (a pod
# and a Slurm task), a shard started late, a receiver that dropped, a shard behind a source
# NAT.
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
port=7777                 # not the kustomization's own: every object must take the one set
hosts=4
count=40003               # datagrams in all, all shards together: 10001 10001 10001 10000
rate=20002                # per second, all shards together: 5001 5001 5000 5000
skew_limit=0.05           # seconds between the arrival window and count/rate, with --start-at
# How far ahead the sbatch script sets the common start: srun starts its tasks within a
# fraction of a second. podman's lead comes from how long it took to play the pods without.
lead_slurm=3

[[ $(id -u) -eq 0 ]] || { echo "engines: needs root (namespaces, podman, Slurm)" >&2; exit 2; }
for tool in ip nsenter unshare podman buildah slurmctld slurmd srun sbatch munged node iptables prometheus curl; do
  command -v "$tool" >/dev/null || { echo "engines: $tool is missing (run ./setup.sh --engines)" >&2; exit 2; }
done
# Debian's kubectl, which setup unpacks, renders the manifests; the machine's own, where it
# has one, must render them alike.
kubectl_debian=${TRELVIK_KUBECTL_ROOT:-/opt/trelvik-engines/kubernetes-client}/usr/bin/kubectl
[[ -x $kubectl_debian ]] || { echo "engines: $kubectl_debian is missing (run ./setup.sh --engines)" >&2; exit 2; }
kubectl_own=$(command -v kubectl || true)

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
  # TRELVIK_ENGINES_KEEP=DIR: the cases' folders (summaries, logs, merges) are kept there.
  if [[ -n ${TRELVIK_ENGINES_KEEP:-} ]]; then
    mkdir -p "$TRELVIK_ENGINES_KEEP"
    find "$work" -mindepth 1 -maxdepth 1 -type d ! -name containers ! -name slurm -exec cp -r -t "$TRELVIK_ENGINES_KEEP" {} +
  fi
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
host prom "$subnet.3"
host lsn "$listen_addr"
for ((i = 0; i < hosts; i++)); do host "h$i" "$subnet.$((10 + i))"; done
# A route lookup only (nothing is sent): no namespace may reach beyond the subnet.
for ns in ctl prom lsn $(seq -f 'h%.0f' 0 $((hosts - 1))); do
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
revision=$(git rev-parse HEAD)
git diff --quiet HEAD -- || revision+=-dirty
config=$(podman image inspect --format '{{json .Config.Entrypoint}} {{.Config.User}} {{index .Config.Labels "org.opencontainers.image.version"}} {{index .Config.Labels "org.opencontainers.image.revision"}} {{index .Config.Labels "org.opencontainers.image.licenses"}} {{index .Config.Labels "org.opencontainers.image.source"}}' "$image")
[[ $image == *":$version" && $config == '["/usr/bin/trelvik"] 65532:65532 '"$version $revision Apache-2.0 "* ]] || {
  echo "engines: the image $image is not as the manifests expect: $config" >&2
  exit 1
}
# The source label: an address, never the placeholder of the packaging's home page.
source_label=${config##* }
[[ -n $source_label && $source_label != *example.org* ]] || {
  echo "engines: the image's source label is '$source_label'" >&2
  exit 1
}
# The licences: Trelvik's, and for every library in the image its package's copyright file.
ctr=$(podman create "$image")
podman export "$ctr" | tar -t >"$work/image-files"
podman rm "$ctr" >/dev/null
for file in usr/share/doc/trelvik/LICENSE usr/share/doc/trelvik/copyright usr/share/doc/libcli11-dev/copyright; do
  grep -qx "$file" "$work/image-files" || { echo "engines: the image lacks /$file" >&2; exit 1; }
done
licensed=0
while read -r lib; do
  owner=$(dpkg -S "/$lib" 2>/dev/null || dpkg -S "$(readlink -f "/$lib")") || { echo "engines: no package owns /$lib" >&2; exit 1; }
  grep -qx "usr/share/doc/${owner%%:*}/copyright" "$work/image-files" || {
    echo "engines: the image carries /$lib of ${owner%%:*} without its copyright file" >&2
    exit 1
  }
  licensed=$((licensed + 1))
done < <(grep -E '\.so(\.[0-9]+)*$' "$work/image-files")
((licensed)) || { echo "engines: no library found in the image's files" >&2; exit 1; }
results+=("image: labels version $version, revision $revision, source $source_label; licences for Trelvik and its $licensed libraries")
say "${results[-1]}"
[[ $(podman run --rm --network none "$image" --version) == "Trelvik $version" ]] || {
  echo "engines: the image does not run trelvik $version" >&2
  exit 1
}

manifest_tool=(node "$src/tests/engines/schema/manifests.mjs")
[[ -d tests/engines/schema/node_modules ]] || { echo "engines: run ./setup.sh --engines (npm packages)" >&2; exit 2; }

# render DIR START_AT [COUNT]: the kustomization with this test's values, rendered to
# DIR/rendered.yaml by Debian's kubectl, and by the machine's own to DIR/rendered-own.yaml.
render() {
  local dir=$1 start=$2 total=${3:-$count}
  mkdir -p "$dir"
  cp deploy/kubernetes/*.yaml "$dir/"
  local key value
  for key in TARGET=$listen_addr PORT=$port RATE=$rate COUNT=$total START_AT=$start; do
    value=${key#*=}
    key=${key%%=*}
    grep -q "^ *- $key=" "$dir/kustomization.yaml" || { echo "engines: the kustomization sets no $key" >&2; exit 1; }
    sed -i "s|^\( *- $key=\)[^ ]*|\1$value|" "$dir/kustomization.yaml"
  done
  # N in its three places in the Job; the check refuses them unequal.
  sed -i -E "s/^(  (completions|parallelism): )[0-9]+\$/\1$hosts/; /name: TRELVIK_SHARDS/{n;s/(value: )\"[0-9]+\"/\1\"$hosts\"/}" "$dir/job.yaml"
  "$kubectl_debian" kustomize "$dir" >"$dir/rendered.yaml"
  if [[ -n $kubectl_own ]]; then
    kubectl kustomize "$dir" >"$dir/rendered-own.yaml"
    "${manifest_tool[@]}" same "$dir/rendered.yaml" "$dir/rendered-own.yaml"
  fi
}
kubectl_version() { "$1" version --client -o json | node -e 'let t="";process.stdin.on("data",d=>t+=d).on("end",()=>console.log(JSON.parse(t).clientVersion.gitVersion))'; }

t=$(now)
render "$work/manifests" 0
"${manifest_tool[@]}" check "$work/manifests/rendered.yaml" "$work/manifests/types" "$hosts" "$image" \
  deploy/kubernetes/kustomization.yaml
rendered_by="Debian's kubectl $(kubectl_version "$kubectl_debian")"
[[ -z $kubectl_own ]] || rendered_by+=" and alike by the machine's $(kubectl_version "$kubectl_own")"
results+=("manifests rendered by $rendered_by, checked offline in $(since "$t") s")

# --- the receiver -------------------------------------------------------------------------

# start_listen DIR [ARG...]: listen in its namespace, its summary to DIR/listen.json.
listen_pid=
start_listen() {
  ip netns exec "$tag-lsn" "$bin" listen --bind "$listen_addr" --port "$port" --json "${@:2}" >"$1/listen.json" 2>"$1/listen.err" &
  listen_pid=$!
  pids+=("$listen_pid")
  for _ in $(seq 100); do
    grep -qs "listening on" "$1/listen.err" && return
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

# --- Prometheus ------------------------------------------------------------------------------

# A private Prometheus (its own settings, data folder and address) in a namespace of its own,
# scraping every 100 ms what the engines' pods and tasks serve: start_prometheus DIR TARGET...
# (HOST:PORT, or a file of file_sd_configs' targets), then prom_check.
prom_pid=
start_prometheus() {
  local dir=$1/prometheus target
  shift
  mkdir -p "$dir/data"
  {
    printf 'global:\n  scrape_interval: 100ms\n  scrape_timeout: 90ms\nscrape_configs:\n'
    printf '  - job_name: trelvik\n    static_configs:\n      - targets:\n'
    for target in "$@"; do [[ $target == /* ]] || printf '          - "%s"\n' "$target"; done
    for target in "$@"; do [[ $target != /* ]] || printf '    file_sd_configs:\n      - files: ["%s"]\n' "$target"; done
  } >"$dir/prometheus.yml"
  ip netns exec "$tag-prom" prometheus --config.file="$dir/prometheus.yml" --storage.tsdb.path="$dir/data" \
    --web.listen-address="$subnet.3:9090" --log.level=warn >"$dir/log" 2>&1 &
  prom_pid=$!
  pids+=("$prom_pid")
  for _ in $(seq 100); do
    inside prom curl -fs "http://$subnet.3:9090/-/ready" >/dev/null 2>&1 && return
    sleep 0.1
  done
  echo "engines: Prometheus did not start: $(cat "$dir/log")" >&2
  exit 1
}
stop_prometheus() {
  kill -TERM "$prom_pid"
  wait "$prom_pid" || true
}
# prom_query EXPR [LABEL]: the value of a one-series answer, or LABEL=value of each series.
prom_query() {
  inside prom curl -fsG --data-urlencode "query=$1" "http://$subnet.3:9090/api/v1/query" |
    node -e 'let t="";process.stdin.on("data",d=>t+=d).on("end",()=>{const r=JSON.parse(t).data.result;const l=process.argv[1];
      console.log(l?r.map((s)=>`${s.metric[l]}=${s.value[1]}`).sort().join(" "):r.length?r[0].value[1]:"none")})' "${2:-}"
}
# prom_check NAME DIR: the sums over the targets Prometheus scraped against merge's totals.
prom_check() {
  local name=$1 dir=$2 sent received shards merged
  # The last sample of each target, its endpoint gone since (range selectors skip the
  # staleness marks).
  sent=$(prom_query 'sum(last_over_time(trelvik_batch_sent_datagrams_total[10m]))')
  received=$(prom_query 'sum(last_over_time(trelvik_listen_received_datagrams_total[10m]))')
  shards=$(prom_query 'count(last_over_time(trelvik_batch_info[10m]))')
  # deploy/README.md's query per shard, over the last samples.
  per=$(prom_query 'sum by (shard) (last_over_time(trelvik_batch_sent_datagrams_total[10m]) * on (instance) group_left (shard) last_over_time(trelvik_batch_info[10m]))' shard)
  merged=$(node -e 'const m=JSON.parse(require("fs").readFileSync(process.argv[1],"utf8").trim().split("\n").pop());console.log(`${m.sent} ${m.listen.received}`)' "$dir/merge.json")
  [[ "$sent $received" == "$merged" && $shards == "$hosts" && $per == "0/4=10001 1/4=10001 2/4=10001 3/4=10000" ]] || {
    echo "engines: $name: Prometheus: sent $sent by $shards shards ($per), received $received; merge: $merged" >&2
    exit 1
  }
  prom_said="Prometheus (every 100 ms): sum over $shards shards of trelvik_batch_sent_datagrams_total $sent = merged sent, per shard $per, listen's received $received = merged"
}

# --- Kubernetes Job pods, played by podman -----------------------------------------------

# The listen Deployment's pod in the receiver's namespace, as the shards' target.
start_listen_pod() {
  nsenter --net="/run/netns/$tag-lsn" podman kube play --network host "$1/pod-listen.yaml" >/dev/null
  for _ in $(seq 100); do
    podman logs trelvik-listen-listen 2>&1 | grep -q "listening on" && return
    sleep 0.05
  done
  echo "engines: the listen pod did not start: $(podman logs trelvik-listen-listen 2>&1)" >&2
  exit 1
}

# play DIR: each shard's pod in its host's namespace (play_start), then waits for them to end
# (play_wait); DIR/exit-hK holds each shard's exit code.
played_in=0
play_start() {
  local dir=$1 i t
  t=$(now)
  for ((i = 0; i < hosts; i++)); do
    nsenter --net="/run/netns/$tag-h$i" podman kube play --network host "$dir/pod-$i.yaml" >/dev/null
  done
  played_in=$(since "$t")
}
play() {
  play_start "$1"
  play_wait "$1"
}
play_wait() {
  local dir=$1 i user
  for ((i = 0; i < hosts; i++)); do
    # Bounded, so that a shard that never ends fails the run instead of stalling it.
    timeout 120 podman wait "trelvik-shards-$i-batch" >"$dir/exit-h$i"
    user=$(podman inspect --format '{{.Config.User}}' "trelvik-shards-$i-batch")
    [[ $user == 65532* ]] || { echo "engines: pod $i ran as user '$user', not 65532" >&2; exit 1; }
  done
}

# collect DIR: deploy/kubernetes/collect.sh over the played pods (its kubectl answered from
# podman): each pod's log, the listen stopped as a scale to 0 stops it (SIGTERM, its summary
# in its log), the merge; then the pods go. DIR/collect.out holds what it printed, DIR/collect.rc
# its exit code; DIR/batch-hK.json and DIR/listen.json the logs, as verify reads them.
collect() {
  local dir=$1 rc=0 i code
  KUBECTL=$src/tests/engines/kubectl-podman.sh TRELVIK=$bin \
    deploy/kubernetes/collect.sh "$dir/logs" >"$dir/collect.out" 2>&1 || rc=$?
  echo "$rc" >"$dir/collect.rc"
  code=$(podman inspect --format '{{.State.ExitCode}}' trelvik-listen-listen)
  [[ $code == 0 ]] || { echo "engines: listen pod exit $code: $(podman logs trelvik-listen-listen 2>&1)" >&2; exit 1; }
  podman pod rm --force trelvik-listen >/dev/null
  for ((i = 0; i < hosts; i++)); do
    podman pod rm --force "trelvik-shards-$i" >/dev/null
    # Pod I ran in host hI.
    [[ ! -f $dir/logs/trelvik-shards-$i.jsonl ]] || cp "$dir/logs/trelvik-shards-$i.jsonl" "$dir/batch-h$i.json"
  done
  [[ ! -f $dir/logs/listen.jsonl ]] || cp "$dir/logs/listen.jsonl" "$dir/listen.json"
}

# podman_case NAME LEAD [--prometheus]: the Job's pods with a common start LEAD seconds ahead
# (0: none); with --prometheus, scraped where their annotations say.
podman_case() {
  local name=$1 start=0 dir=$work/$1 t i
  [[ $2 == 0 ]] || start=$(start_in "$2")
  render "$dir" "$start"
  # A short linger: the test's Prometheus scrapes every 100 ms, so 3 s are 30 chances.
  "${manifest_tool[@]}" pods "$dir/rendered.yaml" "$dir" '*=--metrics-linger=3'
  if [[ ${3:-} == --prometheus ]]; then
    local targets=() port
    port=$("${manifest_tool[@]}" scrape-port "$dir/rendered.yaml" Job)
    for ((i = 0; i < hosts; i++)); do targets+=("$subnet.$((10 + i)):$port"); done
    targets+=("$listen_addr:$("${manifest_tool[@]}" scrape-port "$dir/rendered.yaml" Deployment)")
    start_prometheus "$dir" "${targets[@]}"
  fi
  start_listen_pod "$dir"
  t=$(now)
  play "$dir"
  local seconds
  seconds=$(since "$t")
  collect "$dir"
  for ((i = 0; i < hosts; i++)); do
    [[ $(cat "$dir/exit-h$i") == 0 ]] || {
      echo "engines: $name: pod $i exit $(cat "$dir/exit-h$i"): $(cat "$dir/batch-h$i.json")" >&2
      exit 1
    }
  done
  [[ $(cat "$dir/collect.rc") == 0 ]] && grep -q "^all well" "$dir/collect.out" || {
    echo "engines: $name: collect.sh exit $(cat "$dir/collect.rc"): $(cat "$dir/collect.out")" >&2
    exit 1
  }
  local wall="$seconds s wall, the pods played in $played_in s"
  [[ $2 == 0 ]] || wall+=", the start set $2 s ahead"
  verify "$name" "$dir" "$start" "$wall; collect.sh merged $hosts pod logs and the listen's"
  if [[ ${3:-} == --prometheus ]]; then
    prom_check "$name" "$dir"
    stop_prometheus
    results+=("$name: $prom_said")
    say "${results[-1]}"
  fi
}

podman_bad_case() {
  local dir=$work/podman-bad code action
  render "$dir" 0
  "${manifest_tool[@]}" pods "$dir/rendered.yaml" "$dir" 1=--workers=1 '*=--metrics-linger=3'
  start_listen_pod "$dir"
  play "$dir"
  collect "$dir"
  code=$(cat "$dir/exit-h1")
  action=$("${manifest_tool[@]}" policy "$dir/rendered.yaml" "$code")
  [[ $code == 2 && $action == FailJob ]] || {
    echo "engines: podman: the shard with a bad argument exit $code ($action), not 2 (FailJob)" >&2
    exit 1
  }
  [[ $(cat "$dir/collect.rc") == 1 ]] && grep -q "job/trelvik-shards: Failed" "$dir/collect.out" &&
    grep -q "^problem: .*shard 1" "$dir/collect.out" || {
    echo "engines: podman: collect.sh after a failed shard exit $(cat "$dir/collect.rc"), not 1 naming shard 1: $(cat "$dir/collect.out")" >&2
    exit 1
  }
  results+=("podman: a shard with a bad argument exits 2; the Job's podFailurePolicy: $action; collect.sh sees the Job failed and its merge exits 1 naming shard 1")
  say "${results[-1]}"
}

# expect_merge NAME DIR CODE RE...: merge of DIR's summaries with --listen exits CODE and
# prints a line matching each RE; the matching lines go into the results.
expect_merge() {
  local name=$1 dir=$2 want=$3 rc=0 re said=()
  shift 3
  "$bin" merge "$dir"/batch-h*.json --listen "$dir/listen.json" >"$dir/merge.txt" 2>&1 || rc=$?
  [[ $rc == "$want" ]] || { echo "engines: $name: merge --listen exit $rc, not $want: $(cat "$dir/merge.txt")" >&2; exit 1; }
  for re in "$@"; do
    grep -Eq -- "$re" "$dir/merge.txt" || { echo "engines: $name: merge said no /$re/: $(cat "$dir/merge.txt")" >&2; exit 1; }
    said+=("$(grep -E -m1 -- "$re" "$dir/merge.txt")")
  done
  results+=("$name: merge --listen exit $rc: $(IFS='|'; echo "${said[*]}" | sed 's/|/; /g')")
  say "${results[-1]}"
}

# SIGTERM to one pod, as an eviction or `kubectl delete pod` sends it, during a 10 s load: the
# shard exits 143 after its summary, the Job fails (no rule of the failure policy takes 143,
# and backoffLimit is 0), and collect.sh's merge names the shard.
podman_sigterm_case() {
  local name=podman-sigterm dir=$work/podman-sigterm start lead i code action
  lead=$(awk -v p="$played_in" 'BEGIN { printf "%.1f", 2 * p + 2 }')
  start=$(start_in "$lead")
  render "$dir" "$start" $((5 * count))
  "${manifest_tool[@]}" pods "$dir/rendered.yaml" "$dir" '*=--metrics-linger=3'
  start_listen_pod "$dir"
  play_start "$dir"
  sleep "$(awk -v s="$start" -v n="$(now)" 'BEGIN { d = s + 1 - n; printf "%.3f", (d > 0 ? d : 0) }')"
  podman kill --signal TERM trelvik-shards-2-batch >/dev/null
  play_wait "$dir"
  collect "$dir"
  for ((i = 0; i < hosts; i++)); do
    code=$(cat "$dir/exit-h$i")
    [[ $code == "$([[ $i == 2 ]] && echo 143 || echo 0)" ]] || {
      echo "engines: $name: pod $i exit $code: $(tail -n 3 "$dir/batch-h$i.json")" >&2
      exit 1
    }
  done
  action=$("${manifest_tool[@]}" policy "$dir/rendered.yaml" 143)
  [[ $action == none && $(cat "$dir/collect.rc") == 1 ]] && grep -q "job/trelvik-shards: Failed" "$dir/collect.out" &&
    grep -Eq "^problem: shard 2/4.* ended by SIGTERM" "$dir/collect.out" || {
    echo "engines: $name: policy $action, collect.sh exit $(cat "$dir/collect.rc"): $(cat "$dir/collect.out")" >&2
    exit 1
  }
  results+=("$name: pod 2 exits 143 (no failure-policy rule: it counts against backoffLimit 0, the Job fails); collect.sh exit 1: $(grep -m1 'ended by SIGTERM' "$dir/collect.out")")
  say "${results[-1]}"
}

podman_case podman-no-start-at 0
# Twice what playing the shards took, and two seconds for rendering and the listen pod.
podman_case podman-start-at "$(awk -v p="$played_in" 'BEGIN { printf "%.1f", 2 * p + 2 }')" --prometheus
podman_bad_case
podman_sigterm_case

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

# wait_job JOB: until the job has ended; job_state and job_code then say how.
job_state= job_code=
wait_job() {
  local state
  # Polled here rather than with sbatch --wait, which looks every few seconds.
  for _ in $(seq 1200); do
    state=$(inside ctl scontrol -o show job "$1")
    [[ $state =~ JobState=(PENDING|CONFIGURING|RUNNING|COMPLETING) ]] || break
    sleep 0.1
  done
  [[ $state =~ JobState=([A-Z_]+).*\ ExitCode=([0-9]+) ]] || { echo "engines: job $1: $state" >&2; exit 1; }
  job_state=${BASH_REMATCH[1]} job_code=${BASH_REMATCH[2]}
}

# The sbatch script, with the common start it sets itself.
slurm_script_case() {
  local name=slurm-sbatch dir=$work/slurm-sbatch t
  mkdir -p "$dir"
  # The shards where the script lists them for Prometheus; listen on the same port here.
  start_prometheus "$dir" "$listen_addr:9711" "$dir/prometheus-targets.json"
  start_listen "$dir" --metrics "$listen_addr:9711" --metrics-linger 3
  t=$(now)
  local job
  job=$(cd "$dir" && TRELVIK=$bin TRELVIK_TARGET=$listen_addr TRELVIK_PORT=$port TRELVIK_RATE=$rate \
    TRELVIK_COUNT=$count TRELVIK_LEAD=$lead_slurm TRELVIK_OUT=$dir TRELVIK_METRICS_LINGER=3 \
    inside ctl sbatch --parsable --nodes="$hosts" --time=2 --output="$dir/job.out" \
    "$src/deploy/slurm/trelvik-shards.sbatch")
  wait_job "$job"
  local seconds
  seconds=$(since "$t")
  stop_listen
  [[ $job_state == COMPLETED && $job_code == 0 ]] || {
    echo "engines: $name: the job ended $job_state exit $job_code: $(cat "$dir/job.out")" >&2
    exit 1
  }
  local start
  start=$(sed -n 's/^start-at: //p' "$dir/job.out")
  [[ -n $start ]] || { echo "engines: $name: the script said no start: $(cat "$dir/job.out")" >&2; exit 1; }
  verify "$name" "$dir" "$start" "$seconds s wall, the start set $lead_slurm s ahead"
  prom_check "$name" "$dir"
  stop_prometheus
  results+=("$name: $prom_said")
  say "${results[-1]}"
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

# `trelvik batch` written straight into a batch script of 2 nodes, not under srun: the one
# process there is no shard, though Slurm sets SLURM_PROCID and SLURM_NTASKS; the whole load
# goes, and one line says why.
slurm_direct_case() {
  local dir=$work/slurm-direct job n=1003
  mkdir -p "$dir"
  start_listen "$dir"
  printf '#!/bin/bash\nexec %q batch --host %q --port %q --count %q --rate 5000 --json\n' \
    "$bin" "$listen_addr" "$port" "$n" >"$dir/direct.sbatch"
  job=$(inside ctl sbatch --parsable --nodes=2 --ntasks-per-node=1 --time=2 --chdir="$dir" \
    --output="$dir/job.out" --error="$dir/job.err" "$dir/direct.sbatch")
  wait_job "$job"
  stop_listen
  local figures
  figures=$(node -e '
    const fs = require("fs");
    const last = (f, kind) => fs.readFileSync(f, "utf8").split("\n").filter((l) => l.startsWith("{"))
      .map((l) => JSON.parse(l)).filter((r) => r.record === kind).pop();
    const [out, listen, n] = [last(process.argv[1], "summary"), last(process.argv[2], "summary"), Number(process.argv[3])];
    if (out?.shard !== "0/1" || out?.sent !== n || listen?.received !== n) {
      console.error(`shard ${out?.shard}, sent ${out?.sent}, listen received ${listen?.received}; not 0/1, ${n}, ${n}`);
      process.exit(1);
    }
    console.log(`shard ${out.shard} sent ${out.sent}, listen received ${listen.received}`);
  ' "$dir/job.out" "$dir/listen.json" "$n") || {
    echo "engines: slurm: batch in the batch script itself: $(cat "$dir/job.err")" >&2
    exit 1
  }
  [[ $job_state == COMPLETED && $job_code == 0 ]] &&
    grep -q "SLURM_PROCID is set, but this is not a step started by srun" "$dir/job.err" || {
    echo "engines: slurm: batch in the batch script: job $job_state exit $job_code, said: $(cat "$dir/job.err")" >&2
    exit 1
  }
  results+=("slurm: batch in a 2-node batch script, not under srun: the whole load ($figures), with the line: $(grep -o 'SLURM_PROCID is set[^;]*' "$dir/job.err")")
  say "${results[-1]}"
}

slurm_script_case
slurm_srun_case
slurm_direct_case
slurm_bad_case

# --- verdicts on Slurm: a load that went wrong must fail ------------------------------------

# srun_load DIR TASKS-FILE [--background]: srun with --multi-prog over the hosts, the shards'
# output in DIR/batch-NODE.json; srun_rc its exit code (with --background, srun_pid).
srun_rc=0 srun_pid=
srun_load() {
  local dir=$1 conf=$2
  local cmd=(inside ctl srun --nodes="$hosts" --ntasks="$hosts" --ntasks-per-node=1 --chdir="$dir"
    --time=2 --output="$dir/batch-%N.json" --error="$dir/batch-%N.err" --multi-prog "$conf")
  srun_rc=0
  if [[ ${3:-} == --background ]]; then
    "${cmd[@]}" &
    srun_pid=$!
    pids+=("$srun_pid")
  else
    "${cmd[@]}" || srun_rc=$?
  fi
}
# The batch command of every shard here: COUNT at the usual rate, or at RATE.
shard_cmd() { echo "$bin batch --host $listen_addr --port $port --rate ${rate_of:-$rate} --count ${1:-$count} --json ${*:2}"; }

# One shard started 1 s after the common start (it sleeps past it): merge names it.
slurm_late_case() {
  local dir=$work/slurm-late start
  mkdir -p "$dir"
  start_listen "$dir"
  start=$(start_in 1.5)
  printf '#!/bin/sh\nsleep 2.5\nexec "$@"\n' >"$dir/late.sh"
  chmod +x "$dir/late.sh"
  printf '3 %s %s\n* %s\n' "$dir/late.sh" "$(shard_cmd "$count" --start-at "$start")" \
    "$(shard_cmd "$count" --start-at "$start")" >"$dir/tasks.conf"
  srun_load "$dir" "$dir/tasks.conf"
  stop_listen
  [[ $srun_rc == 0 ]] || { echo "engines: slurm-late: srun exit $srun_rc: $(cat "$dir"/*.err)" >&2; exit 1; }
  expect_merge slurm-late "$dir" 1 '^problem: shard 3/4.* started [0-9.]+ s after the common start, later than'
}

# The receiver made to drop: listen stopped (SIGSTOP) for 1.5 s of the 2 s load, so its
# sockets' queues overflow and the system counts what it dropped; merge --listen reports
# the loss beyond --max-loss. Ten times the usual rate and count: listen's queues (8 MB a
# receiver) hold the whole usual load. One datagram a receive, so that the drops are counted
# exactly and received + dropped balances: the balance alone must not pass the load.
slurm_drop_case() {
  local dir=$work/slurm-drop start
  mkdir -p "$dir"
  start_listen "$dir" --receive-path plain
  start=$(start_in 1.5)
  printf '* %s\n' "$(rate_of=$((10 * rate)) shard_cmd $((10 * count)) --start-at "$start")" >"$dir/tasks.conf"
  srun_load "$dir" "$dir/tasks.conf" --background
  sleep "$(awk -v s="$start" -v n="$(now)" 'BEGIN { d = s + 0.2 - n; printf "%.3f", (d > 0 ? d : 0) }')"
  kill -STOP "$listen_pid"
  sleep 1.5
  kill -CONT "$listen_pid"
  wait "$srun_pid" || srun_rc=$?
  stop_listen
  [[ $srun_rc == 0 ]] || { echo "engines: slurm-drop: srun exit $srun_rc: $(cat "$dir"/*.err)" >&2; exit 1; }
  expect_merge slurm-drop "$dir" 1 '^problem: the listener lost [0-9]+ of the [0-9]+'
}

# Shard 3's host behind a source NAT (in its own namespace): its datagrams all arrive, from
# another address. merge --listen says so as a shortfall balanced by an address no shard
# named, not as a loss.
slurm_nat_case() {
  local dir=$work/slurm-nat
  mkdir -p "$dir"
  inside h3 iptables -t nat -A POSTROUTING -o eth0 -p udp -j SNAT --to-source "$subnet.50"
  start_listen "$dir"
  printf '* %s\n' "$(shard_cmd "$count")" >"$dir/tasks.conf"
  srun_load "$dir" "$dir/tasks.conf"
  stop_listen
  inside h3 iptables -t nat -F POSTROUTING
  [[ $srun_rc == 0 ]] || { echo "engines: slurm-nat: srun exit $srun_rc: $(cat "$dir"/*.err)" >&2; exit 1; }
  expect_merge slurm-nat "$dir" 0 '^note: 1 shard shows fewer arrived .*\(3\).* no shard named.*NAT'
}

# SIGTERM to one shard under srun (what scancel and a time limit send first): it exits 143
# after its summary, srun with it, and merge names the shard.
slurm_sigterm_case() {
  local dir=$work/slurm-sigterm start pid victim=
  mkdir -p "$dir"
  start_listen "$dir"
  start=$(start_in 1.5)
  printf '* %s\n' "$(shard_cmd $((5 * count)) --start-at "$start")" >"$dir/tasks.conf"
  srun_load "$dir" "$dir/tasks.conf" --background
  sleep "$(awk -v s="$start" -v n="$(now)" 'BEGIN { d = s + 1 - n; printf "%.3f", (d > 0 ? d : 0) }')"
  for pid in $(ip netns pids "$tag-h2"); do
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == trelvik ]] && victim=$pid
  done
  [[ -n $victim ]] || { echo "engines: slurm-sigterm: no trelvik in h2" >&2; exit 1; }
  kill -TERM "$victim"
  wait "$srun_pid" || srun_rc=$?
  stop_listen
  [[ $srun_rc == 143 ]] || { echo "engines: slurm-sigterm: srun exit $srun_rc, not 143: $(cat "$dir"/*.err)" >&2; exit 1; }
  expect_merge "slurm-sigterm (srun exit 143)" "$dir" 1 '^problem: shard [0-9]/4.* ended by SIGTERM before it finished'
}

slurm_late_case
slurm_drop_case
slurm_nat_case
slurm_sigterm_case

echo
echo "engines: all cases passed (load: $hosts shards, $count datagrams at $rate/s in all)"
printf '  %s\n' "${results[@]}"
