#!/usr/bin/env bash
# Size and speed of our Implode encoder against PKZIP 1.10 and gzip -9.
#
# 1. Implodes the original files of the PKZIP 1.10 archive PKZ110EI.ZIP
#    ("implode only") and compares with the sizes PKZIP 1.10 reached on the
#    same files, read from the archive itself: the ratio over the members
#    PKZIP imploded, and over all members with each of ours kept as the
#    smaller of imploded and stored, as rezip does (goal: at most 0.97).
# 2. Times the encoder (implode_tool, the best of the four variants, on all
#    cores and on one thread) against `gzip -9` on the same files, in the same
#    run, whole processes, best of several runs. Ratio = gzip time / our time
#    (goal: at least 1.0, no slower), and at level 9 on one thread.
# 3. The same for the corpus's hamlet.txt, with its sizes.
# 4. Per file, the size rezip reaches on a stored archive of them (build/bin/
#    rezip beside the tool's folder) at the default level and at level 9
#    (REZIP_LEVEL=9), checked with unzip -t and 7zz t, beside the
#    smallest any other encoder reached (fixed figures, measured once:
#    hwzip 2.0, Info-ZIP Zip 1.1 -9, PKZIP 1.10; TEST.ANS's is PKZIP's
#    Shrink), the total of the 7 files PKZIP 1.10 imploded against PKZIP's
#    (goal: at most 0.920) and hamlet.txt's size (goal: at most 82,500 B).
#
# Usage: bench/implode_bench.sh [IMPLODE_TOOL]   (default build/tools/implode_tool)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$root/build/tools/implode_tool}
fixtures=${TOOLS_FIXTURES_DIR:-$root/../shared/fixtures}/defacto2-server
corpus=${TOOLS_CORPUS_DIR:-$root/../shared/corpus}
[ -x "$tool" ] || { echo "no implode_tool at $tool (build with tests enabled first)" >&2; exit 1; }
[ -f "$fixtures/PKZ110EI.ZIP" ] || { echo "no PKZ110EI.ZIP in $fixtures" >&2; exit 1; }
command -v gzip >/dev/null || { echo "gzip is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$tool" "$fixtures" "$corpus" "$work" <<'PYTHON'
import os, subprocess, sys, time, zipfile

tool, fixtures, corpus, work = sys.argv[1:5]
RUNS = 5

archive = zipfile.ZipFile(os.path.join(fixtures, "PKZ110EI.ZIP"))
# The archive's TEST~1.JPE is the DOS short name of TEST.JPEG.
names = {"TEST~1.JPE": "TEST.JPEG"}
members = []
for info in archive.infolist():
    original = os.path.join(fixtures, "uncompress", names.get(info.filename, info.filename))
    if not os.path.exists(original):
        sys.exit(f"missing original {original}")
    members.append((info, original))
files = [m[1] for m in members]

def implode(paths, threads, zip_path=None):
    cmd = [tool, "--threads", str(threads)] + (["--zip", zip_path] if zip_path else []) + paths
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    rows = [line.split() for line in out.splitlines()]
    return [(int(r[1]), int(r[2]), int(r[3], 16)) for r in rows if r[0] != "total"]

def best_time(cmd_list):
    best = None
    for _ in range(RUNS):
        start = time.perf_counter()
        for cmd in cmd_list:
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best

def gzip_cmds(paths):
    return [["gzip", "-9", "-c", p] for p in paths]

# 1. Sizes.
ours_zip = os.path.join(work, "ours.zip")
ours = implode(files, os.cpu_count() or 1, ours_zip)
for checker in (["unzip", "-tqq", ours_zip], ["7zz", "t", ours_zip]):
    try:
        subprocess.run(checker, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except FileNotFoundError:
        print(f"({checker[0]} not installed: not checked)")
    except subprocess.CalledProcessError:
        sys.exit(f"{' '.join(checker)} rejected our archive")

print("PKZ110EI.ZIP originals: PKZIP 1.10 (implode only) against ours")
print(f"{'file':<12} {'size':>9} {'PKZIP':>8} {'method':<8} {'ours':>8} {'variant':<9} {'ratio':>6}")
flags_name = {0: "4K/2", 2: "8K/2", 4: "4K/3", 6: "8K/3"}
pk_imploded = ours_on_imploded = pk_total = ours_total = 0
for (info, _), (size, imploded, flags) in zip(members, ours):
    method = "implode" if info.compress_type == 6 else "stored" if info.compress_type == 0 else str(info.compress_type)
    kept = min(imploded, size)
    pk_total += info.compress_size
    ours_total += kept
    if info.compress_type == 6:
        pk_imploded += info.compress_size
        ours_on_imploded += imploded
    ratio = imploded / info.compress_size if info.compress_size else 0
    print(f"{info.filename:<12} {size:>9} {info.compress_size:>8} {method:<8} {imploded:>8} {flags_name[flags]:<9} {ratio:>6.3f}")
print(f"members PKZIP imploded: PKZIP {pk_imploded}, ours {ours_on_imploded}, "
      f"ratio {ours_on_imploded / pk_imploded:.4f} (goal <= 0.97)")
print(f"all members (ours: smaller of imploded and stored): PKZIP {pk_total}, ours {ours_total}, "
      f"ratio {ours_total / pk_total:.4f} (goal <= 0.97)")

# 4. Against the best of the other encoders: what rezip itself makes of a
# stored archive of the files, at the default level and at REZIP_LEVEL=9.
best_other = [("TEST.EXE", 796079, "Zip 1.1"), ("TEST.BMP", 6387, "hwzip"),
              ("TEST.PCX", 3740, "hwzip"), ("TEST.JPG", 9885, "Zip 1.1"),
              ("TEST.PNG", 2859, "Zip 1.1"), ("TEST.GIF", 2215, "Zip 1.1"),
              ("TEST.ANS", 63, "PKZIP shrunk")]
hamlet = os.path.join(corpus, "hamlet.txt")
imploded_by_pkzip = [os.path.basename(original) for info, original in members
                     if info.compress_type == 6]
rezip_tool = os.path.join(os.path.dirname(os.path.dirname(tool)), "bin", "rezip")
print()
print("rezip on a stored archive of the files against the smallest other encoder")
print(f"{'file':<12} {'size':>9} {'default':>8} {'level 9':>8} {'best other':>10}  by")
paths = sorted({os.path.join(fixtures, "uncompress", n) for n, _, _ in best_other} |
               {os.path.join(fixtures, "uncompress", n) for n in imploded_by_pkzip} |
               ({hamlet} if os.path.exists(hamlet) else set()))
levels = {}
for level in (0, 9):
    archive_path = os.path.join(work, f"level{level}.zip")
    subprocess.run(["zip", "-q", "-0", "-j", archive_path] + paths, check=True)
    env = dict(os.environ, REZIP_LEVEL=str(level))
    subprocess.run([rezip_tool, archive_path], check=True, env=env, stdout=subprocess.DEVNULL)
    for checker in (["unzip", "-tqq", archive_path], ["7zz", "t", archive_path]):
        if subprocess.run(checker, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
            sys.exit(f"{' '.join(checker)} rejected rezip's archive")
    levels[level] = {i.filename: i.compress_size for i in zipfile.ZipFile(archive_path).infolist()}
for name, figure, who in best_other:
    size = os.path.getsize(os.path.join(fixtures, "uncompress", name))
    d, n = levels[0][name], levels[9][name]
    mark = "" if min(d, n) <= figure else "  (behind)"
    print(f"{name:<12} {size:>9} {d:>8} {n:>8} {figure:>10}  {who}{mark}")
for level in (0, 9):
    total = sum(levels[level][n] for n in imploded_by_pkzip)
    print(f"level {level}: the {len(imploded_by_pkzip)} imploded by PKZIP 1.10: {total} against "
          f"PKZIP's {pk_imploded}, ratio {total / pk_imploded:.4f} (goal <= 0.920)"
          + (f"; hamlet.txt {levels[level]['hamlet.txt']} (goal <= 82500)"
             if os.path.exists(hamlet) else ""))

# 2. and 3. Speed.
cores = os.cpu_count() or 1
hamlet = os.path.join(corpus, "hamlet.txt")
sets = [("PKZ110EI originals", files)]
if os.path.exists(hamlet):
    sets.append(("hamlet.txt", [hamlet]))
for label, paths in sets:
    total = sum(os.path.getsize(p) for p in paths)
    t_gzip = best_time(gzip_cmds(paths))
    print(f"{label}: {total} bytes; gzip -9 {t_gzip:.3f} s ({total / t_gzip / 1e6:.1f} MB/s)")
    for threads, level in ((cores, 0), (1, 0), (1, 9)):
        t_ours = best_time([[tool, "--threads", str(threads), "--level", str(level)] + paths])
        print(f"  ours, level {level}, {threads:>2} thread(s): {t_ours:.3f} s "
              f"({total / t_ours / 1e6:.1f} MB/s), throughput ratio to gzip -9: "
              f"{t_gzip / t_ours:.2f}" + (" (goal >= 1.0)" if level == 0 else ""))

if os.path.exists(hamlet):
    size = os.path.getsize(hamlet)
    ours_h = implode([hamlet], cores)[0]
    gz = len(subprocess.run(["gzip", "-9", "-c", hamlet], check=True, capture_output=True).stdout)
    print(f"hamlet.txt: {size} bytes -> ours {ours_h[1]} ({flags_name[ours_h[2]]}), "
          f"published Implode encoder 85741, gzip -9 {gz} (gzip file, header included)")
PYTHON
