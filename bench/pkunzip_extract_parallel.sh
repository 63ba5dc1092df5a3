#!/usr/bin/env bash
# Extraction with pkunzip on every core and on one thread, against 7-Zip's
# `7zz x` (its default threads) and Info-ZIP's `unzip`, on one large archive
# of many members.
#
# The archive is `zip -9 -r` of /usr/share/doc and /usr/share/locale (about
# 150 MB here); where those hold less than 100 MB, text and noise files are
# generated up to 150 MB beside them. Each run extracts into a fresh folder
# (its removal is not timed), and every tool's files must be the same as
# pkunzip's on one thread before the times mean anything. Prints the best of
# RUNS runs of each and the ratios:
#   pkunzip (all cores) / pkunzip (1 thread)
#   pkunzip (all cores) / 7zz x
#   pkunzip (all cores) / unzip
#   pkunzip (1 thread) / unzip
#
# Usage: bench/pkunzip_extract_parallel.sh [BUILD] [RUNS]
#   BUILD  the build folder (default build): BUILD/bin/pkunzip
#   RUNS   runs of each command (default 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
pkunzip=$build/bin/pkunzip
[ -x "$pkunzip" ] || { echo "build $build first" >&2; exit 1; }
for tool in zip unzip 7zz python3; do
  command -v $tool >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$root/bench/many_members_archive.sh" "$work"

python3 - "$pkunzip" "$work" "$runs" <<'PYTHON'
import filecmp, os, shutil, subprocess, sys, time

pkunzip, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
archive = os.path.join(work, "big.zip")
cores = os.cpu_count() or 1

def best(name, argv_for, env=None):
    """The fastest of `runs` extractions into work/NAME, which is left for the comparison."""
    out = os.path.join(work, name)
    times = []
    for _ in range(runs):
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        t0 = time.perf_counter()
        r = subprocess.run(argv_for(out), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           env=dict(os.environ, **(env or {})))
        times.append(time.perf_counter() - t0)
        if r.returncode != 0:
            sys.exit("%s failed (%d): %s" % (name, r.returncode,
                                              r.stderr.decode(errors="replace")[-500:]))
    return min(times), out

def same_files(a, b):
    """Whether folders a and b hold the same names, links and file contents."""
    for here, folders, files in os.walk(a):
        there = os.path.join(b, os.path.relpath(here, a))
        if sorted(os.listdir(here)) != sorted(os.listdir(there)):
            return False
        for f in files:
            p, q = os.path.join(here, f), os.path.join(there, f)
            if os.path.islink(p) or os.path.islink(q):
                if not (os.path.islink(p) and os.path.islink(q)) or os.readlink(p) != os.readlink(q):
                    return False
            elif not filecmp.cmp(p, q, shallow=False):
                return False
    return True

members = sum(1 for _ in subprocess.run(["zipinfo", "-1", archive], stdout=subprocess.PIPE,
                                        check=True).stdout.splitlines())
print("archive: %.1f MB, %d members, %d cores" % (os.path.getsize(archive) / 1e6, members, cores))
one, one_out = best("one", lambda out: [pkunzip, "-q", "-d", out, archive], {"PKUNZIP_THREADS": "1"})
many, many_out = best("many", lambda out: [pkunzip, "-q", "-d", out, archive])
seven, seven_out = best("7zz", lambda out: ["7zz", "x", "-y", "-o" + out, archive])
unzip, unzip_out = best("unzip", lambda out: ["unzip", "-q", "-o", "-d", out, archive])
for name, out in (("pkunzip on %d threads" % cores, many_out), ("7zz x", seven_out),
                  ("unzip", unzip_out)):
    if not same_files(one_out, out):
        sys.exit("%s extracted other files than pkunzip on one thread" % name)
print("%-34s %8.3f s" % ("unzip", unzip))
print("%-34s %8.3f s" % ("7zz x", seven))
print("%-34s %8.3f s   ratio to unzip %.3f" % ("pkunzip, 1 thread", one, one / unzip))
print("%-34s %8.3f s   ratio to 1 thread %.3f, to 7zz x %.3f, to unzip %.3f"
      % ("pkunzip, %d threads" % cores, many, many / one, many / seven, many / unzip))
PYTHON
