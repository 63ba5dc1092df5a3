#!/usr/bin/env bash
# rezip's speed against `gzip -9` on the same bytes, measured in the same run.
#
# Two stored archives (Info-ZIP `zip -0`): the corpus's hamlet.txt, and the
# original files of PKZIP 1.10's PKZ110EI.ZIP. Each run recompresses a fresh
# copy with `rezip` (decoding, imploding, writing, reading the new archive
# back); gzip -9 compresses the same files in one process. Whole processes,
# best of several runs, taken in turns (gzip, rezip on one thread, rezip on
# all cores, gzip again, ...) so that a machine that speeds up or slows down
# during the run counts alike for each; the small hamlet.txt gets more runs,
# its times being the noisier. Ratio = gzip's time / rezip's (goal: at least 1.0 on
# one thread, REZIP_THREADS=1; at least 4.0 on all cores for the PKZ110EI
# originals where there are 8 cores or more). Beside the wall time, the CPU
# time (user + system, best run) of each and its ratio, which is less noisy
# on a busy machine; rezip's wall time also holds the waits for fsync that
# make its replace crash-safe, gzip writes to a pipe. Also prints the
# imploded sizes (sum of the members' compressed sizes) against the
# reference sizes below.
#
# Usage: bench/rezip_speed.sh [BIN_DIR]   (default build/bin)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
fixtures=${TOOLS_FIXTURES_DIR:-$root/../shared/fixtures}/defacto2-server
corpus=${TOOLS_CORPUS_DIR:-$root/../shared/corpus}
[ -x "$bin/rezip" ] || { echo "no rezip in $bin (build first)" >&2; exit 1; }
[ -d "$fixtures/uncompress" ] || { echo "no PKZ110EI originals in $fixtures/uncompress" >&2; exit 1; }
[ -f "$corpus/hamlet.txt" ] || { echo "no hamlet.txt in $corpus" >&2; exit 1; }
for p in gzip zip; do command -v $p >/dev/null || { echo "$p is not installed" >&2; exit 1; }; done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$bin" "$fixtures" "$corpus" "$work" <<'PYTHON'
import os, resource, shutil, subprocess, sys, time, zipfile

bin_dir, fixtures, corpus, work = sys.argv[1:5]
RUNS = 7
SMALL_RUNS = 25  # for sets under 1 MiB
rezip = os.path.join(bin_dir, "rezip")
cores = os.cpu_count() or 1

# The PKZ110EI.ZIP members, by their originals (TEST~1.JPE is TEST.JPEG).
names = {"TEST~1.JPE": "TEST.JPEG"}
pkz = [os.path.join(fixtures, "uncompress", names.get(i.filename, i.filename))
       for i in zipfile.ZipFile(os.path.join(fixtures, "PKZ110EI.ZIP")).infolist()]
sets = [("hamlet.txt", [os.path.join(corpus, "hamlet.txt")], 83025),
        ("PKZ110EI originals", pkz, 807164)]

def cpu_seconds():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

# Best wall time and best CPU time of each command over `runs` rounds, the
# commands run in turns. commands: (argv, env, before) each.
def timed(commands, runs):
    best = [[None, None] for _ in commands]
    for _ in range(runs):
        for (cmd, env, before), b in zip(commands, best):
            if before:
                before()
            cpu = cpu_seconds()
            start = time.perf_counter()
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, env=env)
            elapsed = time.perf_counter() - start
            cpu = cpu_seconds() - cpu
            b[0] = elapsed if b[0] is None else min(b[0], elapsed)
            b[1] = cpu if b[1] is None else min(b[1], cpu)
    return best

for label, files, reference in sets:
    folder = os.path.join(work, label.split()[0].replace(".", "_"))
    os.makedirs(folder)
    for f in files:
        shutil.copy(f, folder)
    stored = os.path.join(work, label.split()[0].replace(".", "_") + ".zip")
    subprocess.run(["zip", "-q", "-0", "-j", stored] + [os.path.join(folder, os.path.basename(f)) for f in files],
                   check=True)
    target = os.path.join(work, "a.zip")
    fresh = lambda: shutil.copyfile(stored, target)
    total = sum(os.path.getsize(f) for f in files)
    thread_counts = (1, cores)
    commands = [(["gzip", "-9", "-c"] + files, None, None)]
    commands += [([rezip, target], dict(os.environ, REZIP_THREADS=str(t)), fresh) for t in thread_counts]
    (t_gzip, c_gzip), *rezip_times = timed(commands, RUNS if total > 1 << 20 else SMALL_RUNS)
    print(f"{label}: {total} bytes in {len(files)} file(s); gzip -9 {t_gzip:.4f} s, CPU {c_gzip:.4f} s")
    for threads, (t, c) in zip(thread_counts, rezip_times):
        goal = " (goal >= 1.0)" if threads == 1 else " (goal >= 4.0)" if label.startswith("PKZ") else ""
        print(f"  rezip, {threads:>2} thread(s): {t:.4f} s, ratio to gzip -9: {t_gzip / t:.2f}{goal}; "
              f"CPU {c:.4f} s, ratio {c_gzip / c:.2f}")
    fresh()
    subprocess.run([rezip, target], check=True, stdout=subprocess.DEVNULL)
    for checker in (["unzip", "-tqq", target], ["7zz", "t", target]):
        if shutil.which(checker[0]):
            subprocess.run(checker, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    packed = sum(i.compress_size for i in zipfile.ZipFile(target).infolist() if i.compress_type == 6)
    imploded = sum(1 for i in zipfile.ZipFile(target).infolist() if i.compress_type == 6)
    print(f"  imploded members: {imploded}, {packed} bytes; reference {reference} "
          f"({(packed / reference - 1) * 100:+.2f}%, goal <= +0.30%)")
PYTHON
