#!/usr/bin/env bash
# The few kubectl calls deploy/kubernetes/collect.sh makes, answered from the pods that the
# engine test played with podman (pod NAME holds one container of its own beside the infra
# one): the Job's state from its pods' exit codes, pods by label, their logs, and a scale to 0
# of the listen Deployment as a SIGTERM to its container.
set -euo pipefail
[[ ${1:-} != --namespace ]] || shift 2

# The one container of pod NAME that is not its infra container.
container() {
  podman pod inspect "$1" --format '{{range .Containers}}{{.Name}} {{end}}' | tr ' ' '\n' | grep -v -- '-infra$' | grep .
}

case "$1 $2" in
  "get job")
    # Complete when every shard exited 0, Failed when one exited otherwise, nothing meanwhile.
    state=Complete
    for pod in $(podman pod ps --filter label=app.kubernetes.io/component=shards --format '{{.Name}}'); do
      ctr=$(container "$pod")
      [[ $(podman inspect --format '{{.State.Status}}' "$ctr") == exited ]] || { state=; continue; }
      [[ $(podman inspect --format '{{.State.ExitCode}}' "$ctr") == 0 ]] || { echo Failed; exit 0; }
    done
    echo "$state"
    ;;
  "get pods")
    [[ $3 == -l && $5 == -o && $6 == name ]] || { echo "kubectl-podman: get pods $*" >&2; exit 2; }
    filters=()
    IFS=, read -ra labels <<<"$4"
    for l in "${labels[@]}"; do filters+=(--filter "label=$l"); done
    podman pod ps "${filters[@]}" --format 'pod/{{.Name}}' | sort
    ;;
  # Both streams on standard output, as kubectl logs gives them.
  "logs -f") exec podman logs -f "$(container "${3#pod/}")" 2>&1 ;;
  logs\ *) exec podman logs "$(container "${2#pod/}")" 2>&1 ;;
  "scale deployment/"*)
    [[ $3 == --replicas=0 ]] || { echo "kubectl-podman: scale $*" >&2; exit 2; }
    podman stop --time 10 "$(container "${2#deployment/}")" >/dev/null
    ;;
  *) echo "kubectl-podman: $* is not one of collect.sh's calls" >&2; exit 2 ;;
esac
