#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while.
#   tools/fuzz.sh [SECONDS-PER-TARGET]   (default 45)
# The corpus is seeded from the example devices and the test fixtures and kept
# in build-fuzz/corpus/, so that longer runs build on earlier ones.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-45}
CC=clang CXX=clang++ bash tools/build.sh build-fuzz -DKB_FUZZ=ON -DKB_BUILD_TESTS=OFF -DKB_BUILD_BENCHMARKS=OFF

corpus=build-fuzz/corpus
mkdir -p "$corpus/plist_decode_fuzz" "$corpus/keyboard_rewrite_fuzz" "$corpus/whole_run_fuzz"
n=0
while IFS= read -r -d '' seed; do
  n=$((n + 1))
  cp "$seed" "$corpus/plist_decode_fuzz/seed-$n"
done < <(find examples tests -name '*.plist' -type f -print0)
cp tests/fuzz/regressions/keyboard_rewrite_fuzz/* "$corpus/keyboard_rewrite_fuzz/"
cp tests/fuzz/regressions/whole_run_fuzz/* "$corpus/whole_run_fuzz/"

status=0
for target in plist_decode_fuzz keyboard_rewrite_fuzz whole_run_fuzz; do
  echo "fuzz: $target for ${seconds}s"
  # The kept regression inputs first, each run once, then new exploration.
  if ! "build-fuzz/tests/fuzz/$target" tests/fuzz/regressions/$target/* > "build-fuzz/$target-regressions.log" 2>&1; then
    echo "fuzz: $target fails on a kept regression input"
    tail -20 "build-fuzz/$target-regressions.log"
    status=1
  fi
  if ! "build-fuzz/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="build-fuzz/$target-" "$corpus/$target" > "build-fuzz/$target.log" 2>&1; then
    echo "fuzz: $target found a failure; see build-fuzz/$target.log and build-fuzz/$target-*"
    tail -20 "build-fuzz/$target.log"
    status=1
  else
    tail -1 "build-fuzz/$target.log"
  fi
done
exit $status
