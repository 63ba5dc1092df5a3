#!/usr/bin/env bash
# Listing speed of our pkunzip against Info-ZIP unzip over many small archives.
#
# Makes 2,000 small archives (a few members each, made by Info-ZIP zip) in a
# temporary folder, then times `pkunzip -v '*'` against `unzip -v '*.zip'`
# over that folder, in the same run, and prints the best of several runs of
# each and the ratio ours/theirs. Goal: at most 0.5.
#
# Usage: bench/pkunzip_list.sh [PKUNZIP] [ARCHIVES] [RUNS]
#   PKUNZIP   our binary (default build/bin/pkunzip)
#   ARCHIVES  how many archives (default 2000)
#   RUNS      timed runs of each program; the best counts (default 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pkunzip=${1:-$root/build/bin/pkunzip}
count=${2:-2000}
runs=${3:-5}
[ -x "$pkunzip" ] || { echo "no pkunzip at $pkunzip (build first)" >&2; exit 1; }
command -v unzip >/dev/null || { echo "Info-ZIP unzip is not installed" >&2; exit 1; }
command -v zip >/dev/null || { echo "Info-ZIP zip is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 50 different archives of 1 to 8 members (text, stored binary, a folder),
# copied under 2,000 names: every archive is read from disk by both programs.
mkdir -p "$work/src" "$work/zips"
(
  cd "$work/src"
  for i in $(seq 1 50); do
    rm -rf m && mkdir -p m/sub
    for j in $(seq 1 $(( (i % 8) + 1 ))); do
      head -c $(( (i * 37 + j * 101) % 3000 + 10 )) /usr/share/common-licenses/GPL-3 > "m/file$j.txt"
    done
    head -c $(( i * 13 )) /dev/urandom > m/sub/data.bin
    (cd m && zip -q -r "../base$i.zip" .)
  done
)
for n in $(seq 1 "$count"); do
  cp "$work/src/base$(( (n % 50) + 1 )).zip" "$work/zips/$(printf 'arch%05d.zip' "$n")"
done

# Best wall time in seconds of running "$@" in the archive folder.
best_time() {
  local best="" start end t
  for _ in $(seq 1 "$runs"); do
    start=$(date +%s%N)
    (cd "$work/zips" && "$@" >/dev/null 2>&1) || true
    end=$(date +%s%N)
    t=$(( end - start ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

# Both must really list every archive.
ours_lines=$(cd "$work/zips" && "$pkunzip" -v '*' | grep -c '^Searching ZIP: ' || true)
[ "$ours_lines" -eq "$count" ] || { echo "pkunzip listed $ours_lines of $count archives" >&2; exit 1; }

ours=$(best_time "$pkunzip" -v '*')
theirs=$(best_time unzip -v '*.zip')
awk -v o="$ours" -v t="$theirs" -v n="$count" 'BEGIN {
  printf "archives: %d\n", n
  printf "pkunzip -v \x27*\x27:     %.3f s\n", o / 1e9
  printf "unzip -v \x27*.zip\x27:   %.3f s\n", t / 1e9
  printf "ratio pkunzip/unzip: %.3f (goal <= 0.5)\n", o / t
}'
