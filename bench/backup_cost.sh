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

here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
work=""
runs=9
scales="1"
examples="phone-japan pad-japan hongkong"
usage="usage: $0 [--build DIR] [--work DIR] [--runs N] [--scales \"1\"] [--examples \"NAME...\"]"

while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --scales) scales="$2"; shift 2 ;;
    --examples) examples="$2"; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done

kbmigrate="$build/kbmigrate"
[ -x "$kbmigrate" ] || { echo "$0: $kbmigrate is missing; build the project first" >&2; exit 2; }
if [ -z "$work" ]; then work=$(mktemp -d /tmp/kbmigrate-backup-bench.XXXXXX); fi
mkdir -p "$work"
work=$(cd "$work" && pwd)

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# Runs a command with its output discarded; sets `elapsed_ns`.
measure() {
  local start end
  start=$(now_ns)
  "$@" >/dev/null 2>"$work/stderr" || { echo "$0: failed: $*" >&2; cat "$work/stderr" >&2; exit 1; }
  end=$(now_ns)
  elapsed_ns=$((end - start))
}

printf '%-13s %9s %10s %6s %11s %11s\n' device "run ms" "backup ms" ratio "manifest KB" "restore ms"

measure_device() {
  local source="$1" name="$2"
  local plain=() backed=() i
  for i in $(seq 1 "$runs"); do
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
  plain_ns=$(printf '%s\n' "${plain[@]}" | median)
  backed_ns=$(printf '%s\n' "${backed[@]}" | median)
  awk -v s="$name" -v p="$plain_ns" -v b="$backed_ns" -v m="$manifest_bytes" -v r="$restore_ns" 'BEGIN {
    printf "%-13s %9.1f %10.1f %6.2f %11.1f %11.1f\n", s, p / 1e6, b / 1e6, b / p, m / 1024, r / 1e6
  }'
}

for scale in $scales; do
  device="$work/device-${scale//\//_}"
  if [ ! -d "$device" ]; then
    python3 "$here/tools/make_heavy_device.py" "$scale" "$device.partial" >/dev/null
    mv "$device.partial" "$device"
  fi
  measure_device "$device" "scale-${scale//\//_}"
done
for example in $examples; do
  measure_device "$here/examples/$example" "$example"
done
