#!/usr/bin/env bash
# The large archive of many members that the parallel benchmarks share:
# `zip -9 -r` of /usr/share/doc and /usr/share/locale (about 150 MB here);
# where those hold less than 100 MB, text and noise files are generated up
# to 150 MB beside them (the same files every run).
#
# Usage: bench/many_members_archive.sh WORK
#   WORK  an empty scratch folder: the archive is WORK/big.zip, its files
#         WORK/tree
set -euo pipefail
work=$1
command -v zip >/dev/null || { echo "zip is not installed" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is not installed" >&2; exit 1; }
mkdir "$work/tree"
ln -s /usr/share/doc "$work/tree/doc"
ln -s /usr/share/locale "$work/tree/locale"
have=$(du -sLm /usr/share/doc /usr/share/locale 2>/dev/null | awk '{s += $1} END {print s + 0}')
if [ "$have" -lt 100 ]; then
  python3 - "$work/tree/made" $((150 - have)) <<'PYTHON'
import os, random, sys
folder, megabytes = sys.argv[1], int(sys.argv[2])
random.seed(1)
words = [("w%d" % i).encode() for i in range(4000)]
made = 0
while made < megabytes << 20:
    n = len(os.listdir(folder)) if os.path.isdir(folder) else 0
    os.makedirs(folder, exist_ok=True)
    size = random.choice([2000, 20000, 200000, 2000000])
    if n % 5 == 0:
        data = random.randbytes(size)
    else:
        data = b" ".join(random.choice(words) for _ in range(size // 5))
    with open(os.path.join(folder, "f%05d" % n), "wb") as f:
        f.write(data)
    made += len(data)
PYTHON
fi
(cd "$work/tree" && zip -q -9 -r "$work/big.zip" .)
