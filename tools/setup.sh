#!/usr/bin/env bash
# Installs what the build needs on a Debian 12 machine, when it is missing.
set -euo pipefail
# chromium renders the page of a fleet in its test; slurm-wlm, munge and parallel are the engines that the tests
# of tools/fleet.sh run a fleet's shards on.
packages=(build-essential cmake ninja-build nlohmann-json3-dev
          libgtest-dev libgmock-dev libbenchmark-dev unicode-data python3 clang libclang-rt-14-dev
          chromium slurm-wlm munge parallel)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # The daemons of munge and Slurm are started by the tests that use them, in
  # folders of their own, never as the system's services: none starts while
  # the packages install (Debian's policy-rc.d, for this install only).
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
