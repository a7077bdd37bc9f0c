#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: a fixed, seeded fuzzing pass,
# a plain build and a build under AddressSanitizer and UndefinedBehaviorSanitizer
# (each of which also replays the kept fuzz regression inputs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
# The same inputs on every run, so that a failure here comes from the change
# under test; longer exploration is tools/fuzz.sh SECONDS, run by hand.
bash tools/fuzz.sh --seeded 50000
# Every option is given, so that a tree configured otherwise before (tools/demo.sh
# builds build/ without tests) is brought back to the full build.
bash tools/build.sh build -DKB_SANITIZE=OFF -DKB_BUILD_TESTS=ON -DKB_BUILD_BENCHMARKS=ON
(cd build && ctest --output-on-failure -j"$jobs")
bash tools/build.sh build-sanitize -DKB_SANITIZE=ON -DKB_BUILD_TESTS=ON -DKB_BUILD_BENCHMARKS=OFF
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j"$jobs")
