#!/usr/bin/env bash
# What `kbmigrate summarize` costs at fleet size: time and peak memory of
# summing up LINES lines of batch --json-lines, from a file and from a pipe,
# with the page of the fleet.
#
# Makes the lines of a real batch over a small fleet (the example devices,
# one of them migrated before, and a device whose device.plist is damaged),
# then LINES lines from them, each of a device of its own
# (/fleet/site-NNN/device-NNNNNNN), taken in turn 20% phone-japan (whose
# line, with its emoji history, is the longest: 14 KB), 40% pad-japan, 15%
# hongkong, 20% already migrated and 5% damaged; the last 1% are the first
# devices again, as a shard run twice gives. Then RUNS times:
# `summarize FILE --html PAGE` and `summarize <(cat FILE) --html PAGE`, each
# timed with /usr/bin/time (wall time and peak RSS). Prints the medians, the
# page's size and the size of the input.
#
# Usage: bench/summarize_cost.sh [--build DIR] [--work DIR] [--runs N] [--lines N]
# The work folder (default: a new one under /tmp) keeps the lines (about 4.4
# GB for a million); remove it afterwards.
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=bench_lib.sh
. "$(dirname "$0")/bench_lib.sh"
runs=3
lines=1000000
usage="usage: $0 [--build DIR] [--work DIR] [--runs N] [--lines N]"

script_option() {
  case "$1" in
    --lines) lines="$2" ;;
    *) return 1 ;;
  esac
}
parse_options "$@"

kbmigrate="$build/kbmigrate"
check_tools "the project" "$kbmigrate" /usr/bin/time
make_work kbmigrate-summarize-bench

if [ ! -f "$work/lines-$lines.jsonl" ]; then
  rm -rf "$work/fleet"
  mkdir -p "$work/fleet"
  for name in phone-japan pad-japan hongkong; do cp -a "$here/examples/$name" "$work/fleet/$name"; done
  cp -a "$here/examples/phone-japan" "$work/fleet/already"
  "$kbmigrate" run "$work/fleet/already" >/dev/null 2>&1
  cp -a "$here/examples/pad-japan" "$work/fleet/damaged"
  echo "damaged" >"$work/fleet/damaged/device.plist"
  "$kbmigrate" batch "$work/fleet" --json-lines "$work/templates.jsonl" >/dev/null 2>&1 || true
  python3 - "$work/templates.jsonl" "$work/fleet" "$lines" "$work/lines-$lines.jsonl.partial" <<'EOF'
import json, sys
templates, fleet, count, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
by_name = {}
for line in open(templates, encoding="utf-8"):
    path = json.loads(line)["path"]
    by_name[path[len(fleet) + 1:]] = (line, path)
order = ["phone-japan"] * 4 + ["pad-japan"] * 8 + ["hongkong"] * 3 + ["already"] * 4 + ["damaged"]
distinct = count - count // 100
with open(out, "w", encoding="utf-8", buffering=1 << 24) as file:
    for i in range(count):
        device = i if i < distinct else i - distinct
        line, path = by_name[order[device % len(order)]]
        file.write(line.replace(path, "/fleet/site-%03d/device-%07d" % (device % 997, device)))
EOF
  mv "$work/lines-$lines.jsonl.partial" "$work/lines-$lines.jsonl"
fi
input="$work/lines-$lines.jsonl"

# Runs the command line given, a summarize, and prints its wall time in s
# and peak RSS in KB (time's own line about the exit status left out: the
# fleet has failed devices, so summarize exits 1).
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" bash -c "$1" >/dev/null 2>"$work/stderr" || {
    [ $? -le 1 ] || fail "summarize failed"
  }
  grep -E '^[0-9.]+ [0-9]+$' "$work/time"
}

for mode in file pipe; do
  : >"$work/$mode.times"
  for _ in $(seq "$runs"); do
    if [ "$mode" = file ]; then
      measure "exec '$kbmigrate' summarize '$input' --html '$work/page.html'" >>"$work/$mode.times"
    else
      measure "exec '$kbmigrate' summarize <(cat '$input') --html '$work/page.html'" >>"$work/$mode.times"
    fi
  done
done

echo "| input | lines | devices | from | time s | peak RSS MB | lines/s | page |"
echo "|---|---:|---:|---|---:|---:|---:|---:|"
devices=$("$kbmigrate" summarize "$input" 2>/dev/null | head -n 1 | cut -d' ' -f1 || true)
for mode in file pipe; do
  seconds=$(cut -d' ' -f1 "$work/$mode.times" | median fraction)
  rss=$(cut -d' ' -f2 "$work/$mode.times" | median whole)
  awk -v bytes="$(stat -c %s "$input")" -v lines="$lines" -v devices="$devices" -v mode="$mode" \
    -v seconds="$seconds" -v rss="$rss" -v page="$(stat -c %s "$work/page.html")" 'BEGIN {
      printf "| %.2f GB | %d | %d | %s | %.2f | %.1f | %.0f | %.1f KB |\n", bytes / 1e9, lines, devices, mode,
        seconds, rss / 1024, lines / seconds, page / 1024 }'
done
