#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, ASan and UBSan) and runs each from its
# seed corpus in tests/fuzz/corpus/ for a bounded time, all at once. A crash, a sanitizer report,
# a leak, a hang or a run out of memory fails the script; the input that did it is kept in
# build/fuzz/artifacts/TARGET/. The seeds are copied first, so the repository is left as it was.
#   scripts/fuzz.sh [SECONDS_EACH]   (default 60, or TRELVIK_FUZZ_SECONDS)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${1:-${TRELVIK_FUZZ_SECONDS:-60}}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: SECONDS_EACH is a whole number above 0" >&2; exit 2; }

[[ -f build/fuzz/CMakeCache.txt ]] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
targets=()
for seeds in tests/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  [[ -x build/fuzz/bin/$name ]] || { echo "fuzz: no target $name for $seeds" >&2; exit 1; }
  targets+=("$name")
done

pids=()
for name in "${targets[@]}"; do
  mkdir -p "$work/$name" "build/fuzz/artifacts/$name"
  cp tests/fuzz/corpus/"$name"/* "$work/$name/"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "build/fuzz/bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$name/" "$work/$name" \
    >"$work/$name.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log" | tail -n 1)
  inputs=$(find "$work/$name" -type f | wc -l)
  if ((status == 0)); then
    printf 'fuzz: %-22s %10s runs in %s s, corpus %s inputs\n' "$name" "${runs:-?}" "$seconds" "$inputs"
  else
    failed=1
    printf 'fuzz: %-22s FAILED (exit %d) after %s runs; input kept in build/fuzz/artifacts/%s/\n' \
      "$name" "$status" "${runs:-?}" "$name"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$work/$name.log" | head -n 20 | sed 's/^/  | /'
  fi
done
exit "$failed"
