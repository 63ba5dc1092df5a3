#!/usr/bin/env bash
# rezip against AdvanceCOMP's advzip -z -2 on the same folder of archives.
#
# Builds a folder of archives with Info-ZIP `zip -9`: text from
# /usr/share/doc (a few packages' documentation per archive) and some
# programs from /usr/bin. Copies it twice, runs `rezip '*'` over one copy and
# `advzip -z -2` over the other, in the same run, and prints both times, the
# ratio rezip/advzip (below 1.0: rezip is faster), the total sizes before
# and after each, and each run's user CPU time (the wall times on all cores
# depend on what else the machine runs). Both tools only ever keep a smaller archive. rezip runs a
# second time on one thread (advzip uses one core) on a third copy, which
# must come out byte for byte the same.
#
# With MODE=deflate, `rezip -m deflate` runs against `advzip -z -4` instead
# (goals: total size no more than advzip's, wall time on all cores at most
# 0.25 of advzip's and on one thread 1.2), and a second run of rezip must
# change nothing. advzip drops extra fields and comments, which rezip keeps:
# the sizes of the members' data alone are printed too.
#
# Usage: [MODE=deflate] bench/rezip_bench.sh [REZIP] [MEGABYTES]
#   REZIP      our binary (default build/bin/rezip)
#   MEGABYTES  about how much uncompressed data goes into the archives (default 24)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rezip=${1:-$root/build/bin/rezip}
megabytes=${2:-24}
[ -x "$rezip" ] || { echo "no rezip at $rezip (build first)" >&2; exit 1; }
mode=${MODE:-implode}
rezip_args=()
advzip_level=-2
if [ "$mode" = deflate ]; then
  "$rezip" -h 2>&1 | grep -q -- '-m' || { echo "this rezip has no -m option" >&2; exit 1; }
  rezip_args=(-m deflate)
  advzip_level=-4
fi
command -v advzip >/dev/null || { echo "advzip is not installed (Debian package advancecomp)" >&2; exit 1; }
command -v zip >/dev/null || { echo "Info-ZIP zip is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src" "$work/ours" "$work/single" "$work/theirs"

# Text: documentation folders, five per archive, until half the budget.
budget=$((megabytes * 1024 * 1024))
half=$((budget / 2))
total=0
n=0
batch=()
for d in /usr/share/doc/*/; do
  [ -d "$d" ] || continue
  batch+=("$d")
  if [ ${#batch[@]} -eq 5 ]; then
    n=$((n + 1))
    (cd /usr/share/doc && zip -q -9 -r "$work/src/DOC$n.ZIP" "${batch[@]#/usr/share/doc/}") || true
    batch=()
    total=$(du -sb --apparent-size "$work/src" | cut -f1)
    # du counts the archives; the doc text compresses about 3:1.
    [ $((total * 3)) -ge "$half" ] && break
  fi
done
# Programs: ten per archive, up to the whole budget.
m=0
batch=()
for f in /usr/bin/*; do
  [ -f "$f" ] && [ ! -L "$f" ] || continue
  size=$(stat -c %s "$f")
  [ "$size" -lt 3000000 ] || continue
  batch+=("$f")
  if [ ${#batch[@]} -eq 10 ]; then
    m=$((m + 1))
    zip -q -9 -j "$work/src/BIN$m.ZIP" "${batch[@]}"
    batch=()
    total=$(du -sb --apparent-size "$work/src" | cut -f1)
    [ $((total * 2)) -ge "$budget" ] && break
  fi
done

count=$(ls "$work/src" | wc -l)
uncompressed=$(for z in "$work/src"/*.ZIP; do unzip -Zt "$z" | awk '{print $3}'; done | awk '{s+=$1} END {print s}')
cp "$work"/src/*.ZIP "$work/ours/"
cp "$work"/src/*.ZIP "$work/single/"
cp "$work"/src/*.ZIP "$work/theirs/"
before=$(du -sb --apparent-size "$work/src" | cut -f1)

now() { date +%s.%N; }
t0=$(now)
# Each run's user CPU seconds too, from bash's time.
TIMEFORMAT=%U
{ time (cd "$work/ours" && "$rezip" "${rezip_args[@]}" '*' >"$work/rezip.log" 2>&1); } 2>"$work/rezip.user" || { echo "rezip failed:" >&2; cat "$work/rezip.log" >&2; exit 1; }
t1=$(now)
{ time advzip -q -z "$advzip_level" "$work"/theirs/*.ZIP >"$work/advzip.log" 2>&1; } 2>"$work/advzip.user" || { echo "advzip failed:" >&2; cat "$work/advzip.log" >&2; exit 1; }
t2=$(now)
# advzip works on one core: rezip on one thread too, for comparison.
{ time (cd "$work/single" && REZIP_THREADS=1 "$rezip" "${rezip_args[@]}" '*' >"$work/single.log" 2>&1); } 2>"$work/single.user" || { echo "rezip failed:" >&2; cat "$work/single.log" >&2; exit 1; }
t3=$(now)
cmp -s <(cat "$work"/ours/*.ZIP) <(cat "$work"/single/*.ZIP) || { echo "rezip on one thread wrote other bytes" >&2; exit 1; }

# Every archive rezip wrote must still test clean, with both peers.
for z in "$work"/ours/*.ZIP; do
  unzip -tqq "$z" >/dev/null || { echo "unzip -t fails on $z after rezip" >&2; exit 1; }
  if command -v 7zz >/dev/null; then 7zz t "$z" >/dev/null || { echo "7zz t fails on $z after rezip" >&2; exit 1; }; fi
done
# A second run changes nothing.
sums=$(cat "$work"/ours/*.ZIP | md5sum)
(cd "$work/ours" && "$rezip" "${rezip_args[@]}" '*' >/dev/null 2>&1) || true
[ "$sums" = "$(cat "$work"/ours/*.ZIP | md5sum)" ] || { echo "a second run of rezip changed the archives" >&2; exit 1; }
data_size() { python3 -c "import glob,sys,zipfile; print(sum(i.compress_size for f in glob.glob(sys.argv[1] + '/*.ZIP') for i in zipfile.ZipFile(f).infolist()))" "$1"; }
ours_data=$(data_size "$work/ours")
theirs_data=$(data_size "$work/theirs")

ours=$(du -sb --apparent-size "$work/ours" | cut -f1)
theirs=$(du -sb --apparent-size "$work/theirs" | cut -f1)
changed=$(grep -c ': recompressed' "$work/rezip.log" || true)
python3 - "$count" "$uncompressed" "$before" "$ours" "$theirs" "$t0" "$t1" "$t2" "$changed" "$(nproc)" "$t3" "$mode" "$advzip_level" "$ours_data" "$theirs_data" \
  "$(cat "$work/rezip.user")" "$(cat "$work/advzip.user")" "$(cat "$work/single.user")" <<'PYTHON'
import sys
count, unc, before, ours, theirs = map(int, sys.argv[1:6])
t0, t1, t2 = map(float, sys.argv[6:9])
changed, cores, t3 = int(sys.argv[9]), int(sys.argv[10]), float(sys.argv[11])
mode, level, ours_data, theirs_data = sys.argv[12], sys.argv[13], int(sys.argv[14]), int(sys.argv[15])
user_ours, user_theirs, user_single = map(float, sys.argv[16:19])
a, b, c = t1 - t0, t2 - t1, t3 - t2
print(f"{count} archives made with zip -9, {unc} bytes uncompressed, {before} bytes; {cores} cores")
name = "rezip -m deflate" if mode == "deflate" else "rezip '*'"
print(f"{name:<16} {a:8.2f} s  -> {ours} bytes ({100.0 * ours / before:.2f}%), {changed} archives rewritten; "
      f"members' data {ours_data}")
print(f"advzip -z {level}     {b:8.2f} s  -> {theirs} bytes ({100.0 * theirs / before:.2f}%); members' data {theirs_data}")
print(f"rezip, 1 thread  {c:8.2f} s  (same bytes)")
print(f"time ratio rezip/advzip: {a / b:.3f} (one thread: {c / b:.3f})")
print(f"user CPU: rezip {user_ours:.2f} s, advzip {user_theirs:.2f} s, rezip on 1 thread {user_single:.2f} s")
PYTHON
