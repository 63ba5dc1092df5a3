#!/usr/bin/env bash
# veldor over a real folder: cost per archive at 10,000 archives against 1,000.
#
# Makes two folders of small stored archives (about 7 KB each, made by
# Info-ZIP zip) whose names share their first eight characters
# (backup_2024001.zip, ...), so that each archive is known to veldor by its
# DOS short name alone. Runs `veldor '*'` with our pkunzip and rezip over a
# fresh copy of each folder, checks that every archive got exactly one result
# line from rezip, and prints the best time of several runs per archive for
# each size and their ratio (10,000 over 1,000). Goal: at most 1.3, the cost
# grows linearly with the folder. Each rezip call finds its archive in the
# short-name index the listing left (VELDOR_SHORT_NAMES, set by veldor), one
# read of a small file, instead of reading the whole folder, which made the
# pass quadratic at the speed the file system lists a folder (the folders
# are made under TMPDIR, /tmp by default).
#
# Usage: bench/veldor_folder.sh [BIN_DIR] [RUNS]
#   BIN_DIR  the folder holding veldor, pkunzip and rezip (default build/bin)
#   RUNS     timed runs per size, taking turns; the best counts (default 3;
#            a run over 10,000 archives takes about a minute)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/bin}" && pwd)
runs=${2:-${RUNS:-3}}
for p in veldor pkunzip rezip; do
  [ -x "$bin/$p" ] || { echo "no $p in $bin (build first)" >&2; exit 1; }
done
command -v zip >/dev/null || { echo "Info-ZIP zip is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Eight different stored archives of about 7 KB of text, copied under the
# folder's names.
mkdir -p "$work/src"
(
  cd "$work/src"
  for i in $(seq 1 8); do
    head -c $(( 6900 + i * 40 )) /usr/share/common-licenses/GPL-3 | tail -c 6800 > "text$i.txt"
    zip -q -0 "base$i.zip" "text$i.txt"
  done
)
make_folder() {  # COUNT FOLDER
  mkdir -p "$2"
  for n in $(seq 1 "$1"); do
    cp "$work/src/base$(( (n % 8) + 1 )).zip" "$2/$(printf 'backup_%07d.zip' $(( 2024000 + n )))"
  done
}

# Wall time in nanoseconds of `veldor '*'` over a fresh copy of the folder
# of COUNT archives; checks that every archive was worked on by exactly one
# rezip call.
time_run() {  # COUNT
  local start end lines names most
  rm -rf "$work/run" && cp -r "$work/model$1" "$work/run"
  start=$(date +%s%N)
  (cd "$work/run" && PATH="$bin:$PATH" "$bin/veldor" '*' >"$work/out" 2>"$work/err") || {
    echo "veldor failed over $1 archives:" >&2; tail -n 20 "$work/err" >&2; exit 1; }
  end=$(date +%s%N)
  lines=$(grep -a -c '^backup_[0-9]*\.zip: ' "$work/out" || true)
  names=$(grep -a -o '^backup_[0-9]*\.zip: ' "$work/out" | sort -u | wc -l)
  if [ "$lines" -ne "$1" ] || [ "$names" -ne "$1" ]; then
    most=$(grep -a -o '^backup_[0-9]*\.zip: ' "$work/out" | sort | uniq -c | sort -rn | head -n 1 |
           awk '{print $1}')
    echo "over $1 archives: $lines rezip result lines for $names archives (one each expected;" \
         "most for one archive: ${most:-0})" >&2
    exit 1
  fi
  echo $(( end - start ))
}

make_folder 1000 "$work/model1000"
make_folder 10000 "$work/model10000"
# The two sizes take turns, so that a change in the machine's load meets both.
small="" large=""
for _ in $(seq 1 "$runs"); do
  t=$(time_run 1000)
  if [ -z "$small" ] || [ "$t" -lt "$small" ]; then small=$t; fi
  t=$(time_run 10000)
  if [ -z "$large" ] || [ "$t" -lt "$large" ]; then large=$t; fi
done
awk -v s="$small" -v l="$large" 'BEGIN {
  printf "veldor \x27*\x27 over 1000 archives:   %.3f s, %.2f ms per archive\n", s / 1e9, s / 1000 / 1e6
  printf "veldor \x27*\x27 over 10000 archives:  %.3f s, %.2f ms per archive\n", l / 1e9, l / 10000 / 1e6
  printf "each archive got exactly one rezip result line\n"
  printf "ratio per archive 10000/1000: %.3f (goal <= 1.3)\n", (l / 10000) / (s / 1000)
}'
