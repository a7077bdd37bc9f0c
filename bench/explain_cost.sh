#!/usr/bin/env bash
# What the trace of a run costs: `kbmigrate run` with and without --json and
# --explain, against a build of the host from before the trace.
#
# For the heavy device of scale 1 (tools/make_heavy_device.py) and the example
# devices, RUNS times and side by side, each on a fresh copy of the device
# (copied whole once, then only what a run changes put back):
# the baseline's `run` and `run --json`, and this build's `run`, `run --json`
# and `run --explain`. Prints per device the medians of the CPU time in ms
# (user and system, of the process alone) and three ratios:
# the trace as every run gathers it (run / baseline run), the trace in the
# JSON report (run --json / baseline run --json), and --explain
# (run --explain / run).
#
# Usage: bench/explain_cost.sh --baseline DIR [--build DIR] [--work DIR] [--runs N]
#                              [--examples "phone-japan pad-japan hongkong"]
# Needs python3 (for the heavy device). DIR is the build tree of a version without the trace, for example of the
# commit before it:
#   git worktree add /tmp/before COMMIT && tools/build.sh /tmp/before/build
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=bench_lib.sh
. "$(dirname "$0")/bench_lib.sh"
baseline=""
runs=5
examples="phone-japan pad-japan hongkong"
usage="usage: $0 --baseline DIR [--build DIR] [--work DIR] [--runs N] [--examples \"NAME...\"]"

script_option() {
  case "$1" in
    --baseline) baseline=$(cd "$2" && pwd) || exit ;;
    *) return 1 ;;
  esac
}
parse_options "$@"
[ -n "$baseline" ] || { echo "$usage" >&2; exit 2; }
check_tools it "$build/kbmigrate" "$baseline/kbmigrate"
make_work kbmigrate-explain

# The CPU time (user and system) in ms of one run on a fresh copy of
# `source`, its output discarded. Wall time on a shared machine is mostly the
# durable writes' waits, which the trace does not change.
timed_run() {
  local source="$1" legacy="$2" program="$3"
  shift 3
  fresh_copy "$source" "$work/copy" "$legacy"
  sync
  # In a subshell of its own, whose one child is the run; `times` prints
  # the subshell's and then its children's user and system time.
  local used
  used=$( ("$program" run "$work/copy" --quiet "$@" >/dev/null 2>"$work/stderr" && times) | tail -n 1) ||
    fail "failed: $program run $work/copy $*"
  echo "$used" | awk '{ split($1, u, /[ms]/); split($2, t, /[ms]/); printf "%.1f\n", (u[1] * 60 + u[2] + t[1] * 60 + t[2]) * 1000 }'
}

printf '%-13s %9s %9s %9s %9s %9s %7s %7s %8s\n' device "base" "run" "base json" "json" "explain" \
  trace json explain
measure_device() {
  local source="$1" name="$2"
  local legacy="$work/legacy-$name"
  learning_files "$source" "$legacy"
  rm -rf "$work/copy"
  local base=() run=() basejson=() json=() explain=()
  for _ in $(seq 1 "$runs"); do
    base+=("$(timed_run "$source" "$legacy" "$baseline/kbmigrate")")
    run+=("$(timed_run "$source" "$legacy" "$build/kbmigrate")")
    basejson+=("$(timed_run "$source" "$legacy" "$baseline/kbmigrate" --json)")
    json+=("$(timed_run "$source" "$legacy" "$build/kbmigrate" --json)")
    explain+=("$(timed_run "$source" "$legacy" "$build/kbmigrate" --explain)")
  done
  local b r bj j e
  b=$(printf '%s\n' "${base[@]}" | median fraction)
  r=$(printf '%s\n' "${run[@]}" | median fraction)
  bj=$(printf '%s\n' "${basejson[@]}" | median fraction)
  j=$(printf '%s\n' "${json[@]}" | median fraction)
  e=$(printf '%s\n' "${explain[@]}" | median fraction)
  awk -v s="$name" -v b="$b" -v r="$r" -v bj="$bj" -v j="$j" -v e="$e" 'BEGIN {
    printf "%-13s %9.1f %9.1f %9.1f %9.1f %9.1f %7.3f %7.3f %8.3f\n", s, b, r, bj, j, e, r / b, j / bj, e / r
  }'
}

heavy_device 1
measure_device "$device" scale-1
for example in $examples; do
  measure_device "$here/examples/$example" "$example"
done
