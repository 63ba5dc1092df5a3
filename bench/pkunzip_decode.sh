#!/usr/bin/env bash
# Decoding speed of our pkunzip against Info-ZIP unzip, per method.
#
# For each of Implode, Shrink and Deflate, builds one large archive whose
# members repeat the compressed data of the real PKZIP 1.10 / 0.90 / 2.04g
# members in the fixtures (copied verbatim, so both programs decode exactly
# what PKZIP wrote), then times `pkunzip -c` and `pkunzip -t` against
# `unzip -p` and `unzip -tq` on the same archive, in the same run. One
# archive of many megabytes per method keeps process start-up out of the
# figures. Prints the best of several runs and the ratio ours/theirs: at most
# 1.0 means we are at least as fast.
#
# Usage: bench/pkunzip_decode.sh [PKUNZIP] [MEGABYTES]
#   PKUNZIP    our binary (default build/bin/pkunzip)
#   MEGABYTES  decoded size of each archive (default 64)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pkunzip=${1:-$root/build/bin/pkunzip}
megabytes=${2:-64}
fixtures=${TOOLS_FIXTURES_DIR:-$root/../shared/fixtures}/defacto2-server
[ -x "$pkunzip" ] || { echo "no pkunzip at $pkunzip (build first)" >&2; exit 1; }
command -v unzip >/dev/null || { echo "Info-ZIP unzip is not installed" >&2; exit 1; }
[ -d "$fixtures" ] || { echo "no fixtures at $fixtures" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$pkunzip" "$megabytes" "$fixtures" "$work" <<'PYTHON'
import glob, os, struct, subprocess, sys, time, zipfile

pkunzip, megabytes, fixtures, work = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]

# method number -> (name, archives whose members of that method we reuse)
groups = [
    (6, "Implode", ["PKZ110.ZIP", "PKZ110EI.ZIP"]),
    (1, "Shrink", ["PKZ90A1.ZIP", "PKZ110ES.ZIP"]),
    (8, "Deflate", ["PKZ204EN.ZIP", "PKZ204EX.ZIP", "PKZ204EF.ZIP", "PKZ204ES.ZIP"]),
]

def members(path, method):
    """(local header fields, compressed bytes, info) for each member of a method."""
    data = open(path, "rb").read()
    out = []
    for info in zipfile.ZipFile(path).infolist():
        if info.compress_type != method or info.file_size == 0:
            continue
        off = info.header_offset
        (sig, need, flags, meth, mtime, mdate, crc, csize, usize, nlen, xlen) = struct.unpack(
            "<IHHHHHIIIHH", data[off:off + 30])
        assert sig == 0x04034B50 and not flags & 8
        start = off + 30 + nlen + xlen
        out.append(((need, flags, meth, mtime, mdate, crc, csize, usize),
                    data[start:start + csize], info))
    return out

def build(path, pool, target):
    """Writes an archive that repeats the pool's members until target bytes decode."""
    central, total, n = [], 0, 0
    with open(path, "wb") as f:
        while total < target:
            for (need, flags, meth, mtime, mdate, crc, csize, usize), payload, info in pool:
                name = ("%05d/%s" % (n, info.filename)).encode("ascii")
                offset = f.tell()
                f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, need, flags, meth, mtime, mdate,
                                    crc, csize, usize, len(name), 0))
                f.write(name)
                f.write(payload)
                central.append(struct.pack("<IBBHHHHHIIIHHHHHII", 0x02014B50, info.create_version,
                                           info.create_system, need, flags, meth, mtime, mdate,
                                           crc, csize, usize, len(name), 0, 0, 0, 0,
                                           info.external_attr, offset) + name)
                total += usize
                n += 1
        cd_offset = f.tell()
        for c in central:
            f.write(c)
        cd_size = f.tell() - cd_offset
        assert len(central) < 65535 and f.tell() < 2**32
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central), len(central),
                            cd_size, cd_offset, 0))
    return total, len(central)

def best_time(argv, runs=5):
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        r = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        t = time.perf_counter() - t0
        if r.returncode != 0:
            sys.exit("%s failed (%d): %s" % (" ".join(argv), r.returncode,
                                              r.stderr.decode(errors="replace")[-500:]))
        best = t if best is None or t < best else best
    return best

print("%-8s %9s %7s | %9s %9s %6s | %9s %9s %6s" % (
    "method", "decoded", "members", "ours -c", "unzip -p", "ratio", "ours -t", "unzip -t", "ratio"))
worst = 0.0
for method, label, names in groups:
    pool = []
    for name in names:
        p = os.path.join(fixtures, name)
        if os.path.exists(p):
            pool += members(p, method)
    if not pool:
        print("%-8s no members found in %s" % (label, ", ".join(names)))
        continue
    archive = os.path.join(work, label.upper() + ".ZIP")
    total, count = build(archive, pool, megabytes << 20)
    # Both must agree that the archive is sound before their speed means anything.
    best_time(["unzip", "-tqq", archive], runs=1)
    best_time([pkunzip, "-t", archive], runs=1)
    ours_c = best_time([pkunzip, "-c", archive])
    theirs_p = best_time(["unzip", "-p", archive])
    ours_t = best_time([pkunzip, "-t", archive])
    theirs_t = best_time(["unzip", "-tqq", archive])
    worst = max(worst, ours_c / theirs_p, ours_t / theirs_t)
    print("%-8s %8.1fM %7d | %8.3fs %8.3fs %6.2f | %8.3fs %8.3fs %6.2f" % (
        label, total / 2**20, count, ours_c, theirs_p, ours_c / theirs_p,
        ours_t, theirs_t, ours_t / theirs_t))
print("worst ratio of times (goal: at most 1.0): %.2f" % worst)
PYTHON
