#!/usr/bin/env bash
# rezip -m deflate against `advzip -z -4` on members that do not shrink and
# on long repeats, measured in the same run.
#
# Two archives of one 8 MiB member each, stored (Info-ZIP `zip -0`):
# random bytes from a fixed seed (as a stored JPEG or video is), and
# `abab...`. Each tool recompresses its own copy of the same archive; the
# script prints each one's user CPU time (children included) and the size
# of the member's data afterwards (advzip drops extra fields, so the
# archives' sizes are not compared), and the ratios rezip/advzip (goals:
# CPU at most 1.0, size at most 1.0). Both tools keep the old archive when
# theirs is not smaller, so on the random member both sizes are the stored
# one's. rezip's result must test clean with `unzip -t` (and `7zz t`).
#
# Usage: bench/rezip_deflate_waste.sh [REZIP] [MEGABYTES]
#   REZIP      our binary (default build/bin/rezip)
#   MEGABYTES  the members' size (default 8)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rezip=${1:-$root/build/bin/rezip}
megabytes=${2:-8}
[ -x "$rezip" ] || { echo "no rezip at $rezip (build first)" >&2; exit 1; }
for p in advzip zip unzip python3; do
  command -v $p >/dev/null || { echo "$p is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$rezip" "$work" "$megabytes" <<'PYTHON'
import os, random, resource, shutil, subprocess, sys, zipfile

rezip, work, megabytes = sys.argv[1], sys.argv[2], int(sys.argv[3])
size = megabytes << 20
members = {
    "random": random.Random(20270104).randbytes(size),
    "abab": b"ab" * (size // 2),
}

def user_cpu(args, cwd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime
    done = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        sys.exit(f"{args[0]} failed:\n{done.stdout.decode(errors='replace')}")
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime - before

def data_size(path):
    with zipfile.ZipFile(path) as z:
        return sum(i.compress_size for i in z.infolist())

print(f"members of {size} bytes, stored; {os.cpu_count()} cores")
for name, data in members.items():
    src = os.path.join(work, name)
    os.mkdir(src)
    with open(os.path.join(src, name + ".bin"), "wb") as f:
        f.write(data)
    subprocess.run(["zip", "-q", "-0", "SRC.ZIP", name + ".bin"], cwd=src, check=True)
    for tool in ("ours", "theirs"):
        os.mkdir(os.path.join(work, name + "." + tool))
        shutil.copy(os.path.join(src, "SRC.ZIP"), os.path.join(work, name + "." + tool, "M.ZIP"))
    ours_dir, theirs_dir = (os.path.join(work, name + "." + t) for t in ("ours", "theirs"))
    ours_cpu = user_cpu([rezip, "-m", "deflate", "M.ZIP"], ours_dir)
    theirs_cpu = user_cpu(["advzip", "-q", "-z", "-4", "M.ZIP"], theirs_dir)
    ours_zip = os.path.join(ours_dir, "M.ZIP")
    subprocess.run(["unzip", "-tqq", ours_zip], check=True, stdout=subprocess.DEVNULL)
    if shutil.which("7zz"):
        subprocess.run(["7zz", "t", ours_zip], check=True, stdout=subprocess.DEVNULL)
    ours, theirs = data_size(ours_zip), data_size(os.path.join(theirs_dir, "M.ZIP"))
    print(f"{name:<7} rezip -m deflate {ours_cpu:7.2f} s user, {ours:9} bytes; "
          f"advzip -z -4 {theirs_cpu:7.2f} s user, {theirs:9} bytes; "
          f"ratios rezip/advzip: CPU {ours_cpu / max(theirs_cpu, 1e-3):.3f}, size {ours / theirs:.4f}")
PYTHON
