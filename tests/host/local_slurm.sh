#!/usr/bin/env bash
# Runs COMMAND on a single-node Slurm of its own, which it starts on loopback in DIR and stops again whatever
# happens, for the tests of tools/fleet.sh:
#
#   tests/host/local_slurm.sh DIR COMMAND...
#
# DIR (made when missing) holds everything of the cluster: the munge key and socket, slurm.conf, the state, the
# spool, the logs and the pid files. The daemons listen on two free ports of 127.0.0.1 and stop with this script,
# also when it is killed (they get SIGTERM when it ends). COMMAND runs with SLURM_CONF set; the exit status is
# COMMAND's, or 99, with the reason and the end of the daemons' logs, when the cluster could not start.
set -uo pipefail

dir=$1
shift
mkdir -p "$dir/state" "$dir/spool" || exit 99
dir=$(readlink -f "$dir")
# munged wants the folder of its socket, and every folder above it, open to
# everyone for reaching it.
chmod 755 "$dir"
export SLURM_CONF=$dir/slurm.conf
pids=()

stop() {
  local status=$?
  trap - EXIT
  if [[ -f $SLURM_CONF ]]; then
    # Jobs still ending (their steps outlive slurmd) end first, for a while.
    for ((tries = 0; tries < 100; ++tries)); do
      [[ $(sinfo --noheader --format=%t 2>/dev/null) == idle ]] && break
      sleep 0.1
    done
    timeout 20 scontrol shutdown >/dev/null 2>&1
  fi
  # The daemons that are still there after a while end by force.
  for ((tries = 0; tries < 100; ++tries)); do
    local alive=()
    for pid in "${pids[@]}"; do
      [[ $pid != "${munge:-}" ]] && kill -0 "$pid" 2>/dev/null && alive+=("$pid")
    done
    ((${#alive[@]})) || break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do
    [[ $pid == "${munge:-}" ]] && continue
    kill -KILL "$pid" 2>/dev/null
  done
  if [[ -n ${munge:-} ]]; then
    kill -TERM "$munge" 2>/dev/null
  fi
  wait
  exit "$status"
}
trap stop EXIT
trap 'exit 130' INT TERM HUP

cannot_start() {
  echo "local_slurm.sh: Slurm cannot start: $1" >&2
  for log in munged.log slurmctld.log slurmd.log; do
    [[ -f $dir/$log ]] && {
      echo "--- $dir/$log" >&2
      tail -n 20 "$dir/$log" >&2
    }
  done
  exit 99
}

for tool in munged slurmctld slurmd sbatch squeue scontrol sinfo setpriv python3; do
  command -v "$tool" >/dev/null || cannot_start "$tool is not installed (tools/setup.sh installs it)"
done

# A daemon of the cluster, in the foreground as a child of this script; the
# tests' preloaded libraries are for the commands, not for the daemons.
daemon() {
  local log=$1
  shift
  env -u LD_PRELOAD setpriv --pdeathsig TERM "$@" >>"$dir/$log" 2>&1 </dev/null &
  pids+=($!)
}

rm -f "$dir/munge.key"
head -c 1024 /dev/urandom >"$dir/munge.key" && chmod 400 "$dir/munge.key" || cannot_start "cannot make the munge key"
daemon munged.log munged --foreground --socket="$dir/munge.socket" --key-file="$dir/munge.key" \
  --pid-file="$dir/munged.pid" --log-file="$dir/munged.log" --seed-file="$dir/munged.seed"
munge=${pids[-1]}
for ((tries = 0; tries < 100; ++tries)); do
  [[ -S $dir/munge.socket ]] || ! kill -0 "$munge" 2>/dev/null && break
  sleep 0.1
done
[[ -S $dir/munge.socket ]] || cannot_start "munged made no socket"

read -r controller node < <(python3 -c '
import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in sockets])') || cannot_start "no free port on 127.0.0.1"
size=$(slurmd -C | head -n 1 | sed 's/^NodeName=[^ ]*//') || cannot_start "slurmd -C tells no node size"
cat >"$SLURM_CONF" <<EOF
ClusterName=kbtest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$controller
SlurmdPort=$node
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
SlurmUser=$(id -un)
SlurmdUser=$(id -un)
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
ReturnToService=2
NodeName=kbnode NodeAddr=127.0.0.1 $size State=UNKNOWN
PartitionName=kbtest Nodes=kbnode Default=YES MaxTime=INFINITE State=UP
EOF
daemon slurmctld.out slurmctld -D -f "$SLURM_CONF"
daemon slurmd.out slurmd -D -N kbnode -f "$SLURM_CONF"
for ((tries = 0; tries < 300; ++tries)); do
  [[ $(sinfo --noheader --format=%t 2>/dev/null) == idle ]] && break
  sleep 0.1
done
[[ $(sinfo --noheader --format=%t 2>/dev/null) == idle ]] || cannot_start "the node did not become idle within 30 s"

"$@"
