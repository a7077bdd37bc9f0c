#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/TARGET.cpp) with clang and fuzzes
# each of them.
#   tools/fuzz.sh [SECONDS-PER-TARGET]   explores for that long (default 45). The
#                                        corpus is kept in build-fuzz/corpus/, so
#                                        that longer runs build on earlier ones.
#   tools/fuzz.sh --seeded RUNS          a fixed run of RUNS inputs per target, for
#                                        the test command: the same seed, and a
#                                        fresh corpus of the seed files alone, so
#                                        that its outcome follows from the code.
# The seed files are the example devices, the test fixtures and the kept
# regression inputs (tests/fuzz/regressions/TARGET/, which ctest also replays).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${1:-} == --seeded ]]; then
  seeded=1
  runs=${2:?"usage: tools/fuzz.sh --seeded RUNS"}
else
  seeded=0
  seconds=${1:-45}
fi
CC=clang CXX=clang++ bash tools/build.sh build-fuzz -DKB_FUZZ=ON -DKB_BUILD_TESTS=OFF -DKB_BUILD_BENCHMARKS=OFF

if ((seeded)); then
  corpus=build-fuzz/seeded-corpus
  rm -rf "$corpus"
else
  corpus=build-fuzz/corpus
fi
targets=()
for source in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
for target in "${targets[@]}"; do mkdir -p "$corpus/$target"; done
n=0
while IFS= read -r -d '' seed; do
  n=$((n + 1))
  cp "$seed" "$corpus/plist_decode_fuzz/seed-$n"
done < <(find examples tests -name '*.plist' -type f -print0 | sort -z)
for target in "${targets[@]}"; do
  for kept in tests/fuzz/regressions/$target/*; do
    if [[ -f $kept ]]; then cp "$kept" "$corpus/$target/regression-$(basename "$kept")"; fi
  done
done

# A seeded run repeats itself only without address-space randomisation (where
# the system lets a process turn it off) and without reloading the corpus
# folder on a timer.
fixed=()
if ((seeded)); then
  if setarch -R true 2>/dev/null; then fixed=(setarch -R); fi
  options=(-seed=1 -runs="$runs" -reload=0 -timeout=60)
else
  options=(-max_total_time="$seconds" -timeout=10)
fi

status=0
for target in "${targets[@]}"; do
  echo "fuzz: $target (${options[*]})"
  if ! "${fixed[@]}" "build-fuzz/tests/fuzz/$target" "${options[@]}" -rss_limit_mb=2048 \
       -artifact_prefix="build-fuzz/$target-" "$corpus/$target" > "build-fuzz/$target.log" 2>&1; then
    echo "fuzz: $target found a failure; see build-fuzz/$target.log and build-fuzz/$target-*"
    tail -20 "build-fuzz/$target.log"
    status=1
  else
    tail -1 "build-fuzz/$target.log"
  fi
done
exit $status
