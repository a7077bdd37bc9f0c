#!/usr/bin/env bash
# The start of the program against a C program's: `kbmigrate --version` and
# a run of the smallest example device (pad-japan, a fresh copy each time,
# the copy not timed), beside a C program and a C++ program that print one
# line (the C++ one through iostreams, linked as kbmigrate is to the C++
# library). Each command runs RUNS times, in turn with the others; prints
# the medians of the wall time and of the CPU time (user + system, of the
# process itself) in ms, and each one's ratio to the C program's.
#
# Usage: bench/startup.sh [--build DIR] [--work DIR] [--runs 300] [--examples "pad-japan"]
# Needs build/kbmigrate, cc, c++ and python3.
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=bench_lib.sh
. "$(dirname "$0")/bench_lib.sh"
runs=300
examples="pad-japan"
usage="usage: $0 [--build DIR] [--work DIR] [--runs N] [--examples \"NAME...\"]"
parse_options "$@"

kbmigrate="$build/kbmigrate"
check_tools "the project" "$kbmigrate"
check_examples
make_work kbmigrate-startup

printf '#include <stdio.h>\nint main(void) { puts("kbmigrate 1.0.0"); return 0; }\n' >"$work/hello.c"
printf '#include <iostream>\nint main() { std::cout << "kbmigrate 1.0.0\\n"; return 0; }\n' >"$work/hello.cpp"
cc -O2 -o "$work/hello-c" "$work/hello.c"
c++ -O2 -o "$work/hello-cpp" "$work/hello.cpp"

python3 - "$runs" "$work" "$kbmigrate" "$here/examples" $examples <<'PY'
import os, shutil, statistics, sys, time
runs, work, kbmigrate, examples = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
commands = [("C program", [work + "/hello-c"], None), ("C++ program", [work + "/hello-cpp"], None),
            ("kbmigrate --version", [kbmigrate, "--version"], None)]
for name in sys.argv[5:]:
    commands.append(("kbmigrate run " + name, [kbmigrate, "run", work + "/copy"], examples + "/" + name))
null = os.open(os.devnull, os.O_WRONLY)
times = {name: ([], []) for name, _, _ in commands}
for _ in range(runs):
    for name, argv, device in commands:
        if device:
            shutil.rmtree(work + "/copy", ignore_errors=True)
            shutil.copytree(device, work + "/copy", symlinks=True)
        start = time.perf_counter_ns()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1),
                                                                       (os.POSIX_SPAWN_DUP2, null, 2)])
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter_ns() - start
        if status != 0:
            sys.exit("failed: " + " ".join(argv))
        times[name][0].append(wall / 1e6)
        times[name][1].append((usage.ru_utime + usage.ru_stime) * 1e3)
c_wall, c_cpu = (statistics.median(t) for t in times["C program"])
print("%-28s %9s %9s %9s %9s" % ("command", "wall ms", "/ C", "cpu ms", "/ C"))
for name, _, _ in commands:
    wall, cpu = (statistics.median(t) for t in times[name])
    print("%-28s %9.3f %9.2f %9.3f %9.2f" % (name, wall, wall / c_wall, cpu, cpu / c_cpu))
print("medians of %d runs each, taken in turn" % runs)
PY
