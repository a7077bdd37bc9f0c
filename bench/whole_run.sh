#!/usr/bin/env bash
# Whole-process benchmark of `kbmigrate run` against the I/O floor.
#
# For every scale, generates a heavy device once (tools/make_heavy_device.py);
# beside them it takes the example devices as they are. Then for each device,
# RUNS times and side by side: migrates a fresh copy with `kbmigrate run`
# under a write trace (tools/kbmigrate_traced.cpp: kbmigrate whose writes
# are traced), and runs `io_floor` on another fresh copy with that
# trace twice: replaying every durable write of the run, and in its physical
# mode, each changed file written once. Once more, untimed, it migrates a fresh copy under strace to count
# the threads the run starts. Prints per device the medians of the run and
# of both floors, the run's ratio to each, the durable writes of a run, the run's peak memory against the
# preference files' size, the threads started, the durable writes of a second
# and a third run on the migrated device, and the growth of the run's median
# from scale 1 to the last scale.
#
# Usage: bench/whole_run.sh [--build DIR] [--work DIR] [--runs N] [--scales "1/16 1 4 16"]
#                           [--examples "phone-japan pad-japan hongkong"]
# Needs build/kbmigrate, build/kbmigrate_traced and build/io_floor (the
# default build), python3 and /usr/bin/time; strace for the thread count
# (without it the column shows "-"). The work folder (default: a new one under /tmp) keeps the generated
# devices; remove it afterwards.
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=bench_lib.sh
. "$(dirname "$0")/bench_lib.sh"
runs=5
scales="1/16 1 4 16"
examples="phone-japan pad-japan hongkong"
usage="usage: $0 [--build DIR] [--work DIR] [--runs N] [--scales \"1/16 1 4 16\"] [--examples \"NAME...\"]"

parse_options "$@"

kbmigrate="$build/kbmigrate"
traced="$build/kbmigrate_traced"
floor="$build/io_floor"
check_tools "the project" "$kbmigrate" "$traced" "$floor" /usr/bin/time
check_examples
strace=$(command -v strace || true)
make_work kbmigrate-bench

# Runs a command with its output discarded; sets `elapsed_ns` and `peak_kb`.
measure() {
  timed /usr/bin/time -f %M -o "$work/rss" "$@" || fail "failed: $*"
  peak_kb=$(tail -n 1 "$work/rss")
}

# The threads that a run on a fresh copy of `source` starts: clone and clone3
# calls with CLONE_THREAD in the run and any process it forks.
threads_started() {
  local source="$1" name="$2" legacy="$3"
  if [ -z "$strace" ]; then
    echo "-"
    return
  fi
  fresh_copy "$source" "$work/run-$name" "$legacy"
  timed "$strace" -f -qq -e trace=clone,clone3 -o "$work/strace-$name" "$kbmigrate" run "$work/run-$name" ||
    fail "failed under strace: $kbmigrate run $work/run-$name"
  grep -c 'CLONE_THREAD' "$work/strace-$name" || true
}

scale_one_ms=""
last_scale=""
last_scale_ms=""
printf '%-13s %9s %9s %9s %6s %6s %6s %7s %8s %9s %7s %7s %6s\n' device "run ms" "replay ms" "phys ms" \
  "/repl" "/phys" writes domains "peak MB" "prefs KB" "mem/lim" threads rerun

# Measures one device: `source` is the device, `name` the name of its row and
# of its copies, `generated` tells whether tools/make_heavy_device.py made it.
measure_device() {
  local source="$1" name="$2" generated="$3"
  local legacy=""
  if [ "$generated" = yes ]; then
    legacy="$work/legacy-$name"
    learning_files "$source" "$legacy"
  fi
  local prefs_bytes
  prefs_bytes=$(find "$source/Library/Preferences" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')

  local run_times=() floor_times=() physical_times=() peaks=() writes="" domains="" count i trace
  for i in $(seq 1 "$runs"); do
    trace="$work/trace-$name-$i"
    rm -f "$trace"
    fresh_copy "$source" "$work/run-$name" "$legacy"
    sync
    KBMIGRATE_WRITE_TRACE="$trace" measure "$traced" run "$work/run-$name"
    run_times+=("$elapsed_ns")
    peaks+=("$peak_kb")
    touch "$trace"
    count=$(wc -l <"$trace")
    if [ -n "$writes" ] && [ "$count" != "$writes" ]; then
      echo "$0: $name: run $i made $count durable writes, run 1 made $writes" >&2
    fi
    writes=$count
    domains=$(awk '{ print $2 }' "$trace" | sort -u | wc -l)

    sed "s|^replace $work/run-$name/|replace |" "$trace" >"$trace.floor"
    fresh_copy "$source" "$work/floor-$name" "$legacy"
    sync
    measure "$floor" "$work/floor-$name" "$trace.floor"
    floor_times+=("$elapsed_ns")
    fresh_copy "$source" "$work/floor-$name" "$legacy"
    sync
    measure "$floor" --physical "$work/floor-$name" "$trace.floor"
    physical_times+=("$elapsed_ns")
  done

  # Runs again on the device the last run migrated, which recorded the
  # update: a second and a third run find the build recorded and write
  # nothing.
  local rerun_writes="" again rerun_trace
  for again in 2 3; do
    rerun_trace="$work/trace-$name-run$again"
    rm -f "$rerun_trace"
    KBMIGRATE_WRITE_TRACE="$rerun_trace" measure "$traced" run "$work/run-$name"
    touch "$rerun_trace"
    rerun_writes="$rerun_writes${rerun_writes:+/}$(wc -l <"$rerun_trace")"
  done

  local threads
  threads=$(threads_started "$source" "$name" "$legacy")

  local run_ns floor_ns physical_ns peak
  run_ns=$(printf '%s\n' "${run_times[@]}" | median whole)
  floor_ns=$(printf '%s\n' "${floor_times[@]}" | median whole)
  physical_ns=$(printf '%s\n' "${physical_times[@]}" | median whole)
  peak=$(printf '%s\n' "${peaks[@]}" | median whole)
  # The memory limit: four times the preference files, plus 20 MB.
  local limit_kb=$(((4 * prefs_bytes) / 1024 + 20 * 1024))
  awk -v s="$name" -v r="$run_ns" -v f="$floor_ns" -v g="$physical_ns" -v w="$writes" -v d="$domains" -v p="$peak" \
      -v b="$prefs_bytes" -v l="$limit_kb" -v t="$threads" -v z="$rerun_writes" 'BEGIN {
    printf "%-13s %9.1f %9.1f %9.1f %6.2f %6.2f %6d %7d %8.1f %9.1f %7.2f %7s %6s\n",
      s, r / 1e6, f / 1e6, g / 1e6, r / f, r / g, w, d, p / 1024, b / 1024, p / l, t, z
  }'
  measured_ms=$((run_ns / 1000000))
}

for scale in $scales; do
  name="scale-${scale//\//_}"
  heavy_device "$scale"
  measure_device "$device" "$name" yes
  [ "$scale" != 1 ] || scale_one_ms=$measured_ms
  last_scale=$scale
  last_scale_ms=$measured_ms
done
for example in $examples; do
  measure_device "$here/examples/$example" "$example" no
done
if [ -n "$scale_one_ms" ] && [ "$scale_one_ms" -gt 0 ] && [ "$last_scale" != 1 ]; then
  awk -v a="$scale_one_ms" -v b="$last_scale_ms" -v s="$last_scale" 'BEGIN {
    printf "growth of the run from scale 1 to %s: %.2f times (work grows %s times)\n", s, b / a, s
  }'
fi
echo "replay: the floor replaying the run's durable writes; phys: the physical floor, each changed file written once;"
echo "/repl, /phys: run median / floor median; writes: durable replacements of one run, of that many domains;"
echo "mem/lim: peak RSS / (4 x prefs + 20 MB);"
echo "threads: threads a run starts (strace); rerun: durable writes of a second and a third run on the migrated device."
echo "Work folder: $work"
