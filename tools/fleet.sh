#!/usr/bin/env bash
# Runs a fleet of devices as N shards on an engine, and sums the shards up.
#
#   tools/fleet.sh shard I N OUT ROOT... [-- OPTION...]
#       One shard: kbmigrate batch ROOT... --shard I/N --json-lines OUT/shard-I.jsonl OPTION..., its summary in
#       OUT/shard-I.txt and, once it has ended, its exit status in OUT/shard-I.status. I is 1 to N, or - for the
#       engine's own task number: $SLURM_ARRAY_TASK_ID in a Slurm job array, $JOB_COMPLETION_INDEX + 1 in a
#       Kubernetes Indexed Job. It succeeds when batch did (0) or a device failed (1), which the summary shows.
#   tools/fleet.sh collect N OUT
#       Checks that every shard of N ended and wrote the line of every device it counted, then prints the summary
#       of all of them (kbmigrate summarize) and writes the page of the fleet to OUT/fleet.html.
#   tools/fleet.sh parallel N OUT ROOT... [-- OPTION...]
#       Runs the N shards with GNU parallel (options for it in $PARALLEL, such as --sshlogin), then collects them.
#   tools/fleet.sh slurm N OUT ROOT... [-- OPTION...]
#       Runs the N shards as a Slurm job array (this script is the job script), waits for the job to leave the
#       queue, then collects them.
#
# OPTION... are further options of kbmigrate batch (--jobs, --dry-run). The program is $KBMIGRATE, kbmigrate by
# default; OUT and the ROOTs must be reachable by the same paths wherever the shards run. Exit status: 0 every
# device migrated or already migrated; 1 a device failed or a shard could not search a folder (as batch); 2 a
# usage error; 3 a shard failed or did not end, or the engine failed: no summary.
set -uo pipefail

kbmigrate=${KBMIGRATE:-kbmigrate}
self=$(readlink -f "${BASH_SOURCE[0]}")

usage() {
  echo "fleet.sh: error: $1; see the head of tools/fleet.sh" >&2
  exit 2
}

count() {
  [[ $1 =~ ^[1-9][0-9]*$ ]] || usage "the number of shards is a whole number from 1, not \"$1\""
}

shard() {
  local index=$1 total=$2 out=$3
  shift 3
  if [[ $index == - ]]; then
    if [[ -n ${SLURM_ARRAY_TASK_ID:-} ]]; then
      index=$SLURM_ARRAY_TASK_ID
    elif [[ -n ${JOB_COMPLETION_INDEX:-} ]]; then
      index=$((JOB_COMPLETION_INDEX + 1))
    else
      usage "shard - takes its number from SLURM_ARRAY_TASK_ID or JOB_COMPLETION_INDEX, and neither is set"
    fi
  fi
  count "$total"
  [[ $index =~ ^[1-9][0-9]*$ ]] && ((index <= total)) || usage "shard $index is not one of 1 to $total"
  local roots=() options=()
  while (($#)) && [[ $1 != -- ]]; do
    roots+=("$1")
    shift
  done
  (($#)) && shift
  options=("$@")
  ((${#roots[@]})) || usage "shard needs a ROOT"
  rm -f "$out/shard-$index.status"
  "$kbmigrate" batch "${roots[@]}" --shard "$index/$total" --json-lines "$out/shard-$index.jsonl" "${options[@]}" \
    >"$out/shard-$index.txt"
  local status=$?
  echo "$status" >"$out/shard-$index.status.new" && mv -f "$out/shard-$index.status.new" "$out/shard-$index.status"
  ((status <= 1))
}

# Checks that every shard ended and wrote the line of every device it counted, naming each that did not; answers
# 3 then, else 1 when a shard exited 1 (a device failed, or a folder could not be searched), else 0. Leaves the
# shards' files in `files`.
check() {
  local total=$1 out=$2 answer=0
  files=()
  for ((i = 1; i <= total; ++i)); do
    local status devices lines
    if ! status=$(cat "$out/shard-$i.status" 2>/dev/null); then
      echo "fleet.sh: error: shard $i of $total did not end (no $out/shard-$i.status)" >&2
      answer=3
      continue
    fi
    if [[ $status != 0 && $status != 1 ]]; then
      echo "fleet.sh: error: shard $i of $total failed: kbmigrate batch exited with status $status" >&2
      answer=3
      continue
    fi
    devices=$(head -n 1 "$out/shard-$i.txt" 2>/dev/null)
    devices=${devices%% *}
    lines=$(wc -l <"$out/shard-$i.jsonl" 2>/dev/null)
    if [[ ! $devices =~ ^[0-9]+$ || $lines != "$devices" ]]; then
      echo "fleet.sh: error: shard $i of $total counted ${devices:-no} devices but $out/shard-$i.jsonl holds" \
        "${lines:-no} lines" >&2
      answer=3
      continue
    fi
    ((status == 1 && answer == 0)) && answer=1
    files+=("$out/shard-$i.jsonl")
  done
  return "$answer"
}

collect() {
  local total=$1 out=$2 checked
  count "$total"
  check "$total" "$out"
  checked=$?
  ((checked == 3)) && exit 3
  "$kbmigrate" summarize "${files[@]}" --html "$out/fleet.html"
  local status=$?
  ((status > 1)) && exit 3
  ((status || checked)) && exit 1
  exit 0
}

# The engine failed: names the shards that did not end well, and ends.
engine_failed() {
  echo "fleet.sh: error: $1" >&2
  check "$2" "$3"
  exit 3
}

# Removes what an earlier run left in OUT, so that only this run's shards count.
prepare() {
  local total=$1 out=$2
  count "$total"
  mkdir -p "$out" || exit 2
  for ((i = 1; i <= total; ++i)); do
    rm -f "$out/shard-$i.jsonl" "$out/shard-$i.txt" "$out/shard-$i.status" "$out/shard-$i.log"
  done
}

parallel_engine() {
  local total=$1 out=$2
  shift 2
  prepare "$total" "$out"
  parallel --halt now,fail=1 -q "$self" shard {} "$total" "$out" "$@" ::: $(seq "$total")
  local status=$?
  ((status)) && engine_failed "GNU parallel exited with status $status: a shard failed" "$total" "$out"
  collect "$total" "$out"
}

slurm_engine() {
  local total=$1 out=$2
  shift 2
  prepare "$total" "$out"
  local job
  job=$(sbatch --parsable --array=1-"$total" --job-name=kbmigrate-fleet --output="$out/shard-%a.log" \
    "$self" shard - "$total" "$out" "$@") || {
    echo "fleet.sh: error: sbatch could not submit the job" >&2
    exit 3
  }
  job=${job%%;*}
  echo "fleet.sh: submitted job $job, $total shards" >&2
  local refused=0 queued
  while :; do
    if queued=$(squeue --noheader --jobs="$job" --format=%i 2>&1); then
      refused=0
      [[ -z $queued ]] && break
    elif [[ $queued == *"Invalid job id"* ]]; then
      break
    elif ((++refused >= 30)); then
      echo "fleet.sh: error: squeue does not answer: $queued" >&2
      exit 3
    fi
    sleep 1
  done
  # The states of the tasks while the controller still knows them; the
  # shards' own files are checked in any case.
  local states
  states=$(scontrol --oneliner show job "$job" 2>/dev/null | grep -o 'JobState=[A-Z_]*' |
    grep -vx 'JobState=COMPLETED' | sort | uniq -c)
  [[ -n $states ]] && engine_failed "job $job did not complete: $(echo $states)" "$total" "$out"
  collect "$total" "$out"
}

(($# >= 1)) || usage "no command given (shard, collect, parallel or slurm)"
command=$1
shift
case $command in
  shard)
    (($# >= 4)) || usage "shard takes I N OUT ROOT..."
    shard "$@"
    ;;
  collect)
    (($# == 2)) || usage "collect takes N OUT"
    collect "$@"
    ;;
  parallel)
    (($# >= 3)) || usage "parallel takes N OUT ROOT..."
    parallel_engine "$@"
    ;;
  slurm)
    (($# >= 3)) || usage "slurm takes N OUT ROOT..."
    slurm_engine "$@"
    ;;
  *) usage "unknown command \"$command\" (shard, collect, parallel or slurm)" ;;
esac
