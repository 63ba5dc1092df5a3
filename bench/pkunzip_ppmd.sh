#!/usr/bin/env bash
# PPMd decoding speed of our pkunzip against 7-Zip, one thread each.
#
# Makes PPMd archives with 7-Zip (`7zz a -tzip -mm=PPMd`, its default order
# and memory for the level, and the cut-off restoration at level 9) of
# hamlet.txt from the corpus and of a larger text (the corpus and the text
# files under /usr/share/doc, concatenated up to MEGABYTES), then times
# `pkunzip -t` against `7zz t -mmt1` on the same archive, in the same run,
# by the CPU time (user + system) each takes. Prints the best of several
# runs and the ratio ours/theirs: at most 1.0 means we are at least as fast.
#
# Usage: bench/pkunzip_ppmd.sh [PKUNZIP] [MEGABYTES]
#   PKUNZIP    our binary (default build/bin/pkunzip)
#   MEGABYTES  size of the larger text (default 8)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pkunzip=${1:-$root/build/bin/pkunzip}
megabytes=${2:-8}
corpus=${TOOLS_CORPUS_DIR:-$root/../shared/corpus}
[ -x "$pkunzip" ] || { echo "no pkunzip at $pkunzip (build first)" >&2; exit 1; }
command -v 7zz >/dev/null || { echo "7-Zip (7zz) is not installed" >&2; exit 1; }
[ -f "$corpus/hamlet.txt" ] || { echo "no hamlet.txt in $corpus" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$corpus/hamlet.txt" "$work/hamlet.txt"
{
  cat "$corpus"/*.txt
  find /usr/share/doc -type f \( -name '*.txt' -o -name 'copyright' -o -name 'README*' \) \
    ! -name '*.gz' -print0 2>/dev/null | sort -z | xargs -0 cat 2>/dev/null
} | head -c $((megabytes << 20)) > "$work/text.txt" || true  # head ends the pipe early

python3 - "$pkunzip" "$work" <<'PYTHON'
import os, subprocess, sys

pkunzip, work = sys.argv[1], sys.argv[2]

def best_time(argv, runs=5):
    # CPU time (user + system) of the child, best of the runs: the machine
    # may be shared, and waiting for a processor is not the decoder's time.
    best = None
    for _ in range(runs):
        child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        err = child.stderr.read()
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        t = usage.ru_utime + usage.ru_stime
        if child.returncode != 0:
            sys.exit("%s failed (%d): %s" % (" ".join(argv), child.returncode,
                                              err.decode(errors="replace")[-500:]))
        best = t if best is None or t < best else best
    return best

print("%-10s %-6s %9s %9s | %9s %9s %6s" % (
    "input", "level", "size", "packed", "ours -t", "7zz t", "ratio"))
worst = 0.0
for name in ("hamlet.txt", "text.txt"):
    source = os.path.join(work, name)
    for level in (5, 9):
        archive = os.path.join(work, "%s-%d.zip" % (name, level))
        subprocess.run(["7zz", "a", "-tzip", "-mm=PPMd", "-mx=%d" % level, archive, source],
                       check=True, stdout=subprocess.DEVNULL)
        # Both must find the archive sound before their speed means anything.
        best_time(["7zz", "t", "-mmt1", archive], runs=1)
        best_time([pkunzip, "-t", archive], runs=1)
        ours = best_time([pkunzip, "-t", archive])
        theirs = best_time(["7zz", "t", "-mmt1", archive])
        worst = max(worst, ours / theirs)
        print("%-10s %-6d %8.1fK %8.1fK | %8.3fs %8.3fs %6.2f" % (
            name, level, os.path.getsize(source) / 1024, os.path.getsize(archive) / 1024,
            ours, theirs, ours / theirs))
print("worst ratio of times (goal: at most 1.0): %.2f" % worst)
PYTHON
