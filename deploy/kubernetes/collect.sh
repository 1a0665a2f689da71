#!/usr/bin/env bash
# After a load of this folder's manifests: every shard pod's log and the verifying listen's in
# one folder, then `trelvik merge` over them. Waits for the Job to end (complete or failed),
# takes each shard's log, then scales the listen to 0 (SIGTERM, upon which it prints its
# summary) while following its log.
#   deploy/kubernetes/collect.sh [DIR]     DIR: where the logs go (./trelvik-logs)
# Settings (environment):
#   NAMESPACE        the load's namespace (kubectl's current one)
#   TRELVIK_LISTEN   0: no verifying listen ran (the shards loaded a collector)
#   TRELVIK          the program that merges (trelvik)   KUBECTL  the kubectl to use (kubectl)
# Exit: merge's (0 all well, 1 a problem, shards missing or failed among them); 1 when a log
# could not be had.
set -euo pipefail

dir=${1:-trelvik-logs}
kubectl=("${KUBECTL:-kubectl}")
[[ -z ${NAMESPACE:-} ]] || kubectl+=(--namespace "$NAMESPACE")
trelvik=${TRELVIK:-trelvik}
job=trelvik-shards
listen=trelvik-listen
mkdir -p "$dir"

say() { echo "collect: $*" >&2; }

state=
announced=
while [[ $state != *Complete* && $state != *Failed* ]]; do
  state=$("${kubectl[@]}" get job "$job" -o 'jsonpath={.status.conditions[?(@.status=="True")].type}')
  [[ -n $announced || $state == *Complete* || $state == *Failed* ]] || { say "waiting for job/$job to end"; announced=1; }
  [[ $state == *Complete* || $state == *Failed* ]] || sleep 2
done
say "job/$job: $state"

shards=0
for pod in $("${kubectl[@]}" get pods -l "app.kubernetes.io/name=trelvik,app.kubernetes.io/component=shards" -o name); do
  # Both streams, as kubectl logs gives them: merge skips the lines that are not JSON.
  "${kubectl[@]}" logs "$pod" >"$dir/${pod#pod/}.jsonl" || { say "no log of $pod"; exit 1; }
  shards=$((shards + 1))
done
((shards)) || { say "no shard pods of job/$job"; exit 1; }

with_listen=()
if [[ ${TRELVIK_LISTEN:-1} != 0 ]]; then
  pods=$("${kubectl[@]}" get pods -l "app.kubernetes.io/name=trelvik,app.kubernetes.io/component=listen" -o name)
  [[ $(wc -w <<<"$pods") == 1 ]] || { say "expected one listen pod, found: ${pods:-none}"; exit 1; }
  "${kubectl[@]}" logs -f "$pods" >"$dir/listen.jsonl" &
  follower=$!
  # The follower is attached once the log's first line ("listening on") is in the file; a pod
  # scaled away before that would take its log with it.
  for _ in $(seq 100); do [[ -s $dir/listen.jsonl ]] && break; sleep 0.1; done
  [[ -s $dir/listen.jsonl ]] || { say "the log of $pods did not come"; kill "$follower"; exit 1; }
  "${kubectl[@]}" scale "deployment/$listen" --replicas=0 >/dev/null
  wait "$follower" || { say "following the log of $pods failed"; exit 1; }
  with_listen=(--listen "$dir/listen.jsonl")
fi
say "$shards shard logs${with_listen:+ and the listen log} in $dir"
exec "$trelvik" merge "$dir/$job"-*.jsonl "${with_listen[@]}"
