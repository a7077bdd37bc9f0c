#!/usr/bin/env bash
# Sets up, builds and runs the demo migration of the bundled example device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh build -DKB_SANITIZE=OFF -DKB_BUILD_TESTS=OFF -DKB_BUILD_BENCHMARKS=OFF
build/kbmigrate demo
