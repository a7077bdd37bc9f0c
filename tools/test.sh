#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: a plain build and a build
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
bash tools/build.sh build
(cd build && ctest --output-on-failure -j"$jobs")
bash tools/build.sh build-sanitize -DKB_SANITIZE=ON -DKB_BUILD_BENCHMARKS=OFF
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")
