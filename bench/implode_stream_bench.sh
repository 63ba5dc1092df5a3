#!/usr/bin/env bash
# Streaming Implode: peak memory and throughput of `rezip` on one stored
# member of 60 MB, 600 MB and 2 GB (goal: peak RSS <= 512 MB at every size
# and thread count, every member imploded, `unzip -t` and `7zz t` accept the
# results), with `gzip -9` on the same bytes, in the same run, as the peer
# for throughput. Then the ratio cost of the streaming path on a member that
# fits both paths (10 MB: in memory with the default budget, streamed with
# REZIP_MEMORY_MB=64).
#
# The data: a 16 MB mix of the corpus's text, the PKZ110EI originals and
# random bytes, repeated (Implode's window is 8K, so the repetition gives it
# nothing). Needs about 3.5 times the largest size free in TMPDIR.
#
# Usage: bench/implode_stream_bench.sh [BIN_DIR] [SIZES_MB...]
#   (default build/bin, sizes 60 600 2000; THREADS="1 N" to choose the
#   thread counts, default 1 and all cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
shift || true
sizes=${*:-60 600 2000}
fixtures=${TOOLS_FIXTURES_DIR:-$root/../shared/fixtures}/defacto2-server
corpus=${TOOLS_CORPUS_DIR:-$root/../shared/corpus}
cores=$(nproc)
threads=${THREADS:-1 $cores}
[ -x "$bin/rezip" ] || { echo "no rezip in $bin (build first)" >&2; exit 1; }
for p in zip unzip gzip /usr/bin/time python3; do command -v $p >/dev/null || { echo "$p is not installed" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The 16 MB base.
{
  for i in $(seq 1 20); do cat "$corpus"/*.txt 2>/dev/null; done
  cat "$fixtures"/uncompress/* 2>/dev/null
  head -c 2000000 /dev/urandom
} | head -c 16000000 > "$work/base"

python3 - "$bin" "$work" "$threads" $sizes <<'PYTHON'
import os, resource, shutil, subprocess, sys, time, zipfile

bin_dir, work, threads = sys.argv[1:4]
sizes = [int(x) for x in sys.argv[4:]]
rezip = os.path.join(bin_dir, "rezip")
base = open(os.path.join(work, "base"), "rb").read()
data = os.path.join(work, "data.bin")

def make_data(mb):
    left = mb * 1000000
    with open(data, "wb") as f:
        while left > 0:
            f.write(base[:left])
            left -= min(left, len(base))
    stored = os.path.join(work, "stored.zip")
    if os.path.exists(stored):
        os.remove(stored)
    subprocess.run(["zip", "-q", "-0", "stored.zip", "data.bin"], cwd=work, check=True)
    return stored

def run_rezip(archive, env):
    # Peak RSS of this child alone: the largest of all children so far is
    # what RUSAGE_CHILDREN keeps, so each run goes through /usr/bin/time.
    rss = os.path.join(work, "rss")
    start = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss, rezip, archive], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    return time.perf_counter() - start, int(open(rss).read().split()[-1]) // 1024

def check(archive, label):
    for cmd in (["unzip", "-tqq", archive], ["7zz", "t", archive]):
        if shutil.which(cmd[0]) and subprocess.run(cmd, stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.DEVNULL).returncode != 0:
            sys.exit(f"{cmd[0]} rejects the {label} result")

print(f"{'size':>8} {'threads':>7} {'rezip s':>8} {'MB/s':>6} {'peak RSS':>9} {'imploded':>11} "
      f"{'ratio':>6} {'gzip -9 s':>9} {'speed / gzip':>12}")
for mb in sizes:
    stored = make_data(mb)
    start = time.perf_counter()
    subprocess.run(["gzip", "-9", "-c", data], check=True, stdout=subprocess.DEVNULL)
    t_gzip = time.perf_counter() - start
    for t in threads.split():
        archive = os.path.join(work, "a.zip")
        shutil.copyfile(stored, archive)
        secs, rss = run_rezip(archive, dict(os.environ, REZIP_THREADS=t))
        info = zipfile.ZipFile(archive).infolist()[0]
        packed = info.compress_size if info.compress_type == 6 else -1
        check(archive, f"{mb} MB")
        flag = "" if rss <= 512 else "  OVER 512 MB"
        print(f"{mb:>5} MB {t:>7} {secs:>8.2f} {mb / secs:>6.1f} {rss:>6} MB {packed:>11} "
              f"{packed / (mb * 1e6):>6.4f} {t_gzip:>9.2f} {t_gzip / secs:>12.2f}{flag}", flush=True)
    os.remove(data)

# The ratio cost of the streaming path, on a member that fits both.
stored = make_data(10)
sizes = {}
for label, env in (("in memory", {}), ("streamed", {"REZIP_MEMORY_MB": "64"})):
    archive = os.path.join(work, "a.zip")
    shutil.copyfile(stored, archive)
    run_rezip(archive, dict(os.environ, **env))
    sizes[label] = zipfile.ZipFile(archive).infolist()[0].compress_size
m, s = sizes["in memory"], sizes["streamed"]
print(f"10 MB member: in memory {m} bytes, streamed {s} bytes ({(s / m - 1) * 100:+.2f}%)")
PYTHON
