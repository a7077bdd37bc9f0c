#!/usr/bin/env bash
# Installs what the benchmarks and their profiles need beyond the build, on a
# Debian 12 machine, when it is missing: perf (linux-perf) and heaptrack to
# profile a run's time and its heap, strace for bench/whole_run.sh's count of
# threads. The build and the test command need none of them.
set -euo pipefail
packages=(linux-perf heaptrack strace)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "bench/setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
