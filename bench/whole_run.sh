#!/usr/bin/env bash
# Whole-process benchmark of `kbmigrate run` against the I/O floor.
#
# For every scale, generates a heavy device once (tools/make_heavy_device.py),
# then, RUNS times and side by side: migrates a fresh copy with
# `kbmigrate run` under a write trace, and runs `io_floor` on another fresh
# copy with that trace. Prints per scale the medians of both, their ratio, the
# durable writes of a run, the run's peak memory against the preference files'
# size, the durable writes of a second run on the migrated device, and the
# growth of the run's median from the first to the last scale.
#
# Usage: bench/whole_run.sh [--build DIR] [--work DIR] [--runs N] [--scales "1 4 16"]
# Needs build/kbmigrate and build/io_floor (the default build), python3 and
# /usr/bin/time. The work folder (default: a new one under /tmp) keeps the
# generated devices; remove it afterwards.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
work=""
runs=5
scales="1 4 16"

while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --scales) scales="$2"; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--work DIR] [--runs N] [--scales \"1 4 16\"]" >&2; exit 2 ;;
  esac
done

kbmigrate="$build/kbmigrate"
floor="$build/io_floor"
for tool in "$kbmigrate" "$floor" /usr/bin/time; do
  [ -x "$tool" ] || { echo "$0: $tool is missing; build the project first" >&2; exit 2; }
done
if [ -z "$work" ]; then work=$(mktemp -d /tmp/kbmigrate-bench.XXXXXX); fi
mkdir -p "$work"
work=$(cd "$work" && pwd)

now_ns() { date +%s%N; }

# Runs a command with its output discarded; sets `elapsed_ns` and `peak_kb`.
measure() {
  local start end
  start=$(now_ns)
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>"$work/stderr" || {
    echo "$0: failed: $*" >&2
    cat "$work/stderr" >&2
    exit 1
  }
  end=$(now_ns)
  elapsed_ns=$((end - start))
  peak_kb=$(tail -n 1 "$work/rss")
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# Makes `copy` a fresh copy of `source`: the first time by copying the whole
# tree, afterwards by copying the preference files again and putting back the
# learning files that a run removed (copying the whole container each time
# would cost more than all the runs together).
fresh_copy() {
  local source="$1" copy="$2" legacy="$3"
  if [ ! -d "$copy" ]; then
    cp -a "$source" "$copy"
    return
  fi
  rm -rf "$copy/Library/Preferences"
  cp -a "$source/Library/Preferences" "$copy/Library/Preferences"
  cp -a "$source/device.plist" "$copy/device.plist"
  while IFS= read -r path; do
    [ -e "$copy/$path" ] || cp -a "$source/$path" "$copy/$path"
  done <"$legacy"
}

first_run_ms=""
last_run_ms=""
printf '%-5s %10s %10s %7s %7s %10s %10s %9s %7s\n' scale "run ms" "floor ms" ratio writes "peak MB" "prefs MB" "mem/lim" rerun
for scale in $scales; do
  device="$work/device-$scale"
  if [ ! -d "$device" ]; then
    python3 "$here/tools/make_heavy_device.py" "$scale" "$device.partial" >/dev/null
    mv "$device.partial" "$device"
  fi
  legacy="$work/legacy-$scale"
  (cd "$device" && find "Library/Mobile Documents" -type f \( -name '*Learning_*' \) -print) >"$legacy"
  prefs_bytes=$(find "$device/Library/Preferences" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')

  run_times=()
  floor_times=()
  peaks=()
  writes=""
  for i in $(seq 1 "$runs"); do
    trace="$work/trace-$scale-$i"
    rm -f "$trace"
    fresh_copy "$device" "$work/run-$scale" "$legacy"
    sync
    KBMIGRATE_WRITE_TRACE="$trace" measure "$kbmigrate" run "$work/run-$scale"
    run_times+=("$elapsed_ns")
    peaks+=("$peak_kb")
    touch "$trace"
    count=$(wc -l <"$trace")
    if [ -n "$writes" ] && [ "$count" != "$writes" ]; then
      echo "$0: scale $scale: run $i made $count durable writes, run 1 made $writes" >&2
    fi
    writes=$count

    sed "s|^replace $work/run-$scale/|replace |" "$trace" >"$trace.floor"
    fresh_copy "$device" "$work/floor-$scale" "$legacy"
    sync
    measure "$floor" "$work/floor-$scale" "$trace.floor"
    floor_times+=("$elapsed_ns")
  done

  # Runs again on the device the last run migrated, once the update is
  # recorded as done (the previous version is now the current one): the
  # second run may only record that version with the emoji service, a third
  # one finds nothing to do.
  "$kbmigrate" prefs write "$work/run-$scale" com.orvane.migration LastSystemVersion 13 >/dev/null
  rerun_writes=""
  for again in 2 3; do
    rerun_trace="$work/trace-$scale-run$again"
    rm -f "$rerun_trace"
    KBMIGRATE_WRITE_TRACE="$rerun_trace" measure "$kbmigrate" run "$work/run-$scale"
    touch "$rerun_trace"
    rerun_writes="$rerun_writes${rerun_writes:+/}$(wc -l <"$rerun_trace")"
  done

  run_ns=$(printf '%s\n' "${run_times[@]}" | median)
  floor_ns=$(printf '%s\n' "${floor_times[@]}" | median)
  peak=$(printf '%s\n' "${peaks[@]}" | median)
  [ -n "$first_run_ms" ] || first_run_ms=$((run_ns / 1000000))
  last_run_ms=$((run_ns / 1000000))
  # The memory limit: three times the preference files, plus 20 MB.
  limit_kb=$(((3 * prefs_bytes) / 1024 + 20 * 1024))
  awk -v s="$scale" -v r="$run_ns" -v f="$floor_ns" -v w="$writes" -v p="$peak" -v b="$prefs_bytes" \
      -v l="$limit_kb" -v z="$rerun_writes" 'BEGIN {
    printf "%-5s %10.1f %10.1f %7.2f %7d %10.1f %10.1f %9.2f %7s\n",
      s, r / 1e6, f / 1e6, r / f, w, p / 1024, b / 1048576, p / l, z
  }'
done
if [ -n "$first_run_ms" ] && [ "$first_run_ms" -gt 0 ]; then
  awk -v a="$first_run_ms" -v b="$last_run_ms" -v s="$scales" 'BEGIN {
    n = split(s, x, " ")
    printf "growth of the run from scale %s to %s: %.2f times (work grows %d times)\n", x[1], x[n], b / a, x[n] / x[1]
  }'
fi
echo "ratio: run median / floor median; writes: durable replacements of one run; mem/lim: peak RSS / (3 x prefs + 20 MB);"
echo "rerun: durable writes of a second and a third run on the migrated device. Work folder: $work"
