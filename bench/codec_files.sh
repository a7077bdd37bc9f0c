#!/usr/bin/env bash
# Decoding and encoding real preference files against a plain read and write
# of their bytes: the files of the heavy device of scale 1 before and after a
# run, those of the example devices and the bundled input-mode data, each
# measured by plist_codec_bench (BM_ReadFile, BM_DecodeFile, BM_EncodeFile,
# BM_WriteFile; see bench/plist_codec_bench.cpp). Prints per file its size,
# form and the rates in MB/s, with decode / read and encode / write.
#
# Usage: bench/codec_files.sh [--build DIR] [--work DIR] [--scales "1"] [--examples "phone-japan pad-japan hongkong"]
#                             [--min-time SECONDS]
# Needs build/bench/plist_codec_bench and build/kbmigrate, and python3.
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=bench_lib.sh
. "$(dirname "$0")/bench_lib.sh"
scales="1"
examples="phone-japan pad-japan hongkong"
min_time=0.5
usage="usage: $0 [--build DIR] [--work DIR] [--scales \"1\"] [--examples \"NAME...\"] [--min-time SECONDS]"
script_option() {
  case "$1" in
    --min-time) min_time="$2" ;;
    *) return 1 ;;
  esac
}
parse_options "$@"

bench="$build/bench/plist_codec_bench"
check_tools "the project with -DKB_BUILD_BENCHMARKS=ON" "$bench" "$build/kbmigrate"
check_examples
make_work kbmigrate-codec

# The files, under names that tell them apart: DEVICE-FILE, and for a
# generated device also DEVICE-run-FILE, the file as a run left it.
files="$work/files"
rm -rf "$files"
mkdir -p "$files"
add_files() {
  local folder="$1" prefix="$2" file
  for file in "$folder"/*.plist "$folder"/.*.plist; do
    [ -f "$file" ] && cp "$file" "$files/$prefix-$(basename "$file")"
  done
  return 0
}
for scale in $scales; do
  heavy_device "$scale"
  name="scale-${scale//\//_}"
  add_files "$device/Library/Preferences" "$name"
  rm -rf "$work/run-$name"
  cp -a "$device" "$work/run-$name"
  "$build/kbmigrate" run "$work/run-$name" >/dev/null 2>&1 || fail "the run of $name failed"
  add_files "$work/run-$name/Library/Preferences" "$name-run"
done
for example in $examples; do
  add_files "$here/examples/$example/Library/Preferences" "$example"
done
cp "$here/data/input-modes.plist" "$files/data-input-modes.plist"

mapfile -t paths < <(find "$files" -type f | sort)
"$bench" --benchmark_filter=File --benchmark_min_time="$min_time" --benchmark_format=json "${paths[@]}" \
  >"$work/codec.json" 2>"$work/stderr" || fail "plist_codec_bench failed"
python3 - "$work/codec.json" "${paths[@]}" <<'PY'
import json, os, sys
rates = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    kind, name = b["name"].split("/", 1)
    rates[(kind, name)] = b["bytes_per_second"] / 1e6
print("%-48s %9s %4s %9s %9s %7s %9s %9s %7s" % ("file", "bytes", "form", "read", "decode", "/read", "write",
                                                  "encode", "/write"))
for path in sys.argv[2:]:
    name = os.path.basename(path)
    form = "bin" if open(path, "rb").read(6) == b"bplist" else "xml"
    r = [rates[(k, name)] for k in ("BM_ReadFile", "BM_DecodeFile", "BM_WriteFile", "BM_EncodeFile")]
    print("%-48s %9d %4s %9.0f %9.0f %7.2f %9.0f %9.0f %7.2f" % (name, os.path.getsize(path), form, r[0], r[1],
                                                                  r[1] / r[0], r[2], r[3], r[3] / r[2]))
print("MB/s (10^6 bytes of the file a second); decode and encode in memory, read from the page cache, write to a")
print("file without a flush.")
PY
echo "Work folder: $work"
