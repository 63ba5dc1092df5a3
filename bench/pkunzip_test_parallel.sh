#!/usr/bin/env bash
# pkunzip -t on every core against 7-Zip's `7zz t` (its default threads), and
# rezip's check of a new archive on every core against one thread, on one
# large archive of many members.
#
# The archive is `zip -9 -r` of /usr/share/doc and /usr/share/locale (about
# 150 MB here); where those hold less than 100 MB, text and noise files are
# generated up to 150 MB beside them. Both programs must find it sound
# before their times mean anything. Prints the best of RUNS runs of each and
# the ratios:
#   pkunzip -t (all cores) / 7zz t    goal: at most 0.25 on 8 cores or more
#   pkunzip -t (1 thread) / 7zz t     goal: at most 0.75 on fewer
#   check (all cores) / check (1 thread), timed alone by build/tools/verify_tool
#
# Usage: bench/pkunzip_test_parallel.sh [BUILD] [RUNS]
#   BUILD  the build folder (default build): BUILD/bin/pkunzip, BUILD/tools/verify_tool
#   RUNS   runs of each command (default 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
pkunzip=$build/bin/pkunzip
verify_tool=$build/tools/verify_tool
[ -x "$pkunzip" ] && [ -x "$verify_tool" ] || { echo "build $build first" >&2; exit 1; }
for tool in zip 7zz python3; do
  command -v $tool >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$root/bench/many_members_archive.sh" "$work"

python3 - "$pkunzip" "$verify_tool" "$work/big.zip" "$runs" <<'PYTHON'
import os, subprocess, sys, time

pkunzip, verify_tool, archive, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
cores = os.cpu_count() or 1

def best(argv, env=None):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           env=dict(os.environ, **(env or {})))
        times.append(time.perf_counter() - t0)
        if r.returncode != 0:
            sys.exit("%s failed (%d): %s" % (" ".join(argv), r.returncode,
                                              r.stderr.decode(errors="replace")[-500:]))
    return min(times), r.stdout

members = sum(1 for _ in subprocess.run(["zipinfo", "-1", archive], stdout=subprocess.PIPE,
                                        check=True).stdout.splitlines())
print("archive: %.1f MB, %d members, %d cores" % (os.path.getsize(archive) / 1e6, members, cores))
seven, _ = best(["7zz", "t", archive])
one, out_one = best([pkunzip, "-t", archive], {"PKUNZIP_THREADS": "1"})
many, out_many = best([pkunzip, "-t", archive])
if out_one != out_many:
    sys.exit("pkunzip -t printed differently on one thread and on %d" % cores)
# The check in-process: the fastest of the runs' own figures.
def check(threads):
    return min(float(subprocess.run([verify_tool, archive, str(threads)], stdout=subprocess.PIPE,
                                    check=True).stdout) for _ in range(runs))
check_one, check_many = check(1), check(cores)
print("%-34s %8.3f s" % ("7zz t", seven))
print("%-34s %8.3f s   ratio %.3f" % ("pkunzip -t, 1 thread", one, one / seven))
print("%-34s %8.3f s   ratio %.3f" % ("pkunzip -t, %d threads" % cores, many, many / seven))
print("%-34s %8.3f s" % ("rezip's check, 1 thread", check_one))
print("%-34s %8.3f s   ratio %.3f" % ("rezip's check, %d threads" % cores, check_many,
                                       check_many / check_one))
if cores >= 8:
    print("goal: pkunzip -t on all cores at most 0.25 of 7zz t: %s"
          % ("met" if many / seven <= 0.25 else "NOT met"))
else:
    print("goal (fewer than 8 cores): pkunzip -t on one thread at most 0.75 of 7zz t: %s"
          % ("met" if one / seven <= 0.75 else "NOT met"))
PYTHON
