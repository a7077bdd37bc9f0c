#!/usr/bin/env bash
# Whole-fleet benchmark of `kbmigrate batch` against the I/O floor run the
# same way in parallel.
#
# Makes a corpus of COPIES device directories, the example devices taken in
# turn, and the write trace of one run of each example. Then RUNS times, each
# on a fresh copy of the corpus: the floor (`io_floor DEVICE TRACE` for every
# device, JOBS at a time through xargs -P), `kbmigrate batch --jobs JOBS` and
# `kbmigrate batch --dry-run --jobs JOBS`. Prints the median wall time of
# each, the ratio of batch to the floor and of the dry run to batch.
#
# Usage: bench/batch_run.sh [--build DIR] [--work DIR] [--runs N] [--copies N] [--jobs N]
#                           [--examples "phone-japan pad-japan hongkong"]
# JOBS defaults to the number of processors. Needs build/kbmigrate,
# build/kbmigrate_traced and build/io_floor (the default build). The work folder (default: a new one
# under /tmp) keeps the corpus; remove it afterwards.
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=bench_lib.sh
. "$(dirname "$0")/bench_lib.sh"
runs=3
copies=1000
jobs=$(nproc)
examples="phone-japan pad-japan hongkong"
usage="usage: $0 [--build DIR] [--work DIR] [--runs N] [--copies N] [--jobs N] [--examples \"NAME...\"]"

script_option() {
  case "$1" in
    --copies) copies="$2" ;;
    --jobs) jobs="$2" ;;
    *) return 1 ;;
  esac
}
parse_options "$@"

kbmigrate="$build/kbmigrate"
traced="$build/kbmigrate_traced"
floor="$build/io_floor"
check_tools "the project" "$kbmigrate" "$traced" "$floor"
check_examples
read -r -a names <<<"$examples"
make_work kbmigrate-batch-bench

# The write trace of one run of each example, relative to the device.
for name in "${names[@]}"; do
  rm -rf "$work/trace-run" "$work/trace-$name" "$work/trace-$name.raw"
  cp -a "$here/examples/$name" "$work/trace-run"
  KBMIGRATE_WRITE_TRACE="$work/trace-$name.raw" "$traced" run "$work/trace-run" >/dev/null 2>&1
  touch "$work/trace-$name.raw"
  sed "s|^replace $work/trace-run/|replace |" "$work/trace-$name.raw" >"$work/trace-$name"
done
rm -rf "$work/trace-run"

# The corpus, once: device NNNNN-NAME; and the floor's list of device and
# trace pairs, relative to the corpus's folder.
if [ ! -d "$work/corpus-source" ]; then
  mkdir -p "$work/corpus-source.partial"
  for i in $(seq 1 "$copies"); do
    name=${names[$(((i - 1) % ${#names[@]}))]}
    cp -a "$here/examples/$name" "$work/corpus-source.partial/$(printf '%05d' "$i")-$name"
  done
  mv "$work/corpus-source.partial" "$work/corpus-source"
fi
(cd "$work/corpus-source" && for device in *; do
  printf '%s\0%s\0' "corpus/$device" "$work/trace-${device#*-}"
done) >"$work/floor-list"

# Runs a command on a fresh copy of the corpus at $work/corpus; sets
# `elapsed_ns`. Batch's exit status 1 (a failed device) fails the benchmark.
measure() {
  rm -rf "$work/corpus"
  cp -a "$work/corpus-source" "$work/corpus"
  sync
  timed in_work "$@" || fail "failed: $*" 20
}

# Runs a command in the work folder.
in_work() (cd "$work" && "$@")

floor_times=() batch_times=() dry_times=()
for _ in $(seq 1 "$runs"); do
  measure xargs -0 -n 2 -P "$jobs" "$floor" <"$work/floor-list"
  floor_times+=("$elapsed_ns")
  measure "$kbmigrate" batch corpus --jobs "$jobs"
  batch_times+=("$elapsed_ns")
  measure "$kbmigrate" batch corpus --jobs "$jobs" --dry-run
  dry_times+=("$elapsed_ns")
done
rm -rf "$work/corpus"

floor_ns=$(printf '%s\n' "${floor_times[@]}" | median whole)
batch_ns=$(printf '%s\n' "${batch_times[@]}" | median whole)
dry_ns=$(printf '%s\n' "${dry_times[@]}" | median whole)
awk -v c="$copies" -v j="$jobs" -v f="$floor_ns" -v b="$batch_ns" -v d="$dry_ns" 'BEGIN {
  printf "%d devices, %d jobs: floor %.0f ms, batch %.0f ms, batch --dry-run %.0f ms\n", c, j, f / 1e6, b / 1e6, d / 1e6
  printf "batch / floor %.2f (at most 1.5); dry run / batch %.2f (at most 1)\n", b / f, d / b
}'
echo "Work folder: $work"
