#!/usr/bin/env bash
# What `run --backup DIR` costs beside a plain `run`.
#
# For the generated device at every scale (tools/make_heavy_device.py) and the
# example devices, RUNS times and in turn: migrates a fresh copy with
# `kbmigrate run`, and another fresh copy with `kbmigrate run --backup` into a
# new folder on the same file system. Prints per device the medians of both
# in ms, their ratio, the size of the backup's manifest and the time of a
# `kbmigrate restore` of the last backup.
#
# Usage: bench/backup_cost.sh [--build DIR] [--work DIR] [--runs N] [--scales "1"]
#                             [--examples "phone-japan pad-japan hongkong"]
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=bench_lib.sh
. "$(dirname "$0")/bench_lib.sh"
runs=9
scales="1"
examples="phone-japan pad-japan hongkong"
usage="usage: $0 [--build DIR] [--work DIR] [--runs N] [--scales \"1\"] [--examples \"NAME...\"]"

parse_options "$@"

kbmigrate="$build/kbmigrate"
check_tools "the project" "$kbmigrate"
make_work kbmigrate-backup-bench

# Runs a command with its output discarded; sets `elapsed_ns`.
measure() { timed "$@" || fail "failed: $*"; }

printf '%-13s %9s %10s %6s %11s %11s\n' device "run ms" "backup ms" ratio "manifest KB" "restore ms"

measure_device() {
  local source="$1" name="$2"
  local plain=() backed=()
  for _ in $(seq 1 "$runs"); do
    rm -rf "$work/plain-$name" "$work/backed-$name" "$work/backup-$name"
    cp -a "$source" "$work/plain-$name"
    cp -a "$source" "$work/backed-$name"
    sync
    measure "$kbmigrate" run "$work/plain-$name" --quiet
    plain+=("$elapsed_ns")
    measure "$kbmigrate" run "$work/backed-$name" --quiet --backup "$work/backup-$name"
    backed+=("$elapsed_ns")
  done
  measure "$kbmigrate" restore "$work/backed-$name" "$work/backup-$name"
  local restore_ns=$elapsed_ns
  local manifest_bytes
  manifest_bytes=$(stat -c %s "$work/backup-$name/manifest")
  local plain_ns backed_ns
  plain_ns=$(printf '%s\n' "${plain[@]}" | median whole)
  backed_ns=$(printf '%s\n' "${backed[@]}" | median whole)
  awk -v s="$name" -v p="$plain_ns" -v b="$backed_ns" -v m="$manifest_bytes" -v r="$restore_ns" 'BEGIN {
    printf "%-13s %9.1f %10.1f %6.2f %11.1f %11.1f\n", s, p / 1e6, b / 1e6, b / p, m / 1024, r / 1e6
  }'
}

for scale in $scales; do
  heavy_device "$scale"
  measure_device "$device" "scale-${scale//\//_}"
done
for example in $examples; do
  measure_device "$here/examples/$example" "$example"
done
