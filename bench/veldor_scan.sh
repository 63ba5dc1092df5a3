#!/usr/bin/env bash
# Scan speed and memory of veldor over a large listing.
#
# Writes a listing of about 100 MB (realistic sections: every archive has an
# imploded member, so no rezip runs) and times a whole veldor run over it
# against `dd if=LISTING of=/dev/null bs=512`, which reads the same file in
# the same 512-byte blocks, measured in the same run. Prints the best of
# several runs of each and the ratio veldor/dd. Goal: at most 1.5.
#
# How the lister is kept out of the figure: veldor runs `pkunzip -v SPEC
# >123.123` through the interpreter named by COMSPEC. Here `pkunzip` is a
# stand-in on PATH that exits at once, and COMSPEC names a small wrapper that
# runs the line with /bin/sh and, after the lister's line, puts the prepared
# listing in place of the (empty) 123.123 by a hard link: no bytes are
# copied, so the run's time is veldor's start, its scan and the deletion.
# The listing is read once beforehand so that both programs read from the
# page cache; veldor's output (the archive names) goes to /dev/null.
#
# Memory: the maximum resident set size (/usr/bin/time -v) of a run over a
# listing of 10 MB and of 100 MB; the two should be about the same.
#
# Usage: bench/veldor_scan.sh [VELDOR] [MEGABYTES] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
veldor=${1:-$root/build/bin/veldor}
megabytes=${2:-100}
runs=${3:-5}
[ -x "$veldor" ] || { echo "no veldor at $veldor (build first)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/run"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/pkunzip"
cat > "$work/bin/comspec" <<'WRAPPER'
#!/bin/sh
/bin/sh "$@"
case "$4" in
  pkunzip*) ln -f "$VELDOR_BENCH_LISTING" 123.123 ;;
esac
WRAPPER
chmod +x "$work/bin/pkunzip" "$work/bin/comspec"

now() { date +%s%N; }

# Best wall time in nanoseconds of `runs` runs of the command.
best_of() {
  local best="" start end t
  for _ in $(seq 1 "$runs"); do
    start=$(now)
    "$@" >/dev/null 2>&1
    end=$(now)
    t=$((end - start))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}

run_veldor() {
  (cd "$work/run" && VELDOR_BENCH_LISTING="$1" PATH="$work/bin:$PATH" COMSPEC="$work/bin/comspec" \
    "$veldor" '*')
}

listing="$work/listing.txt"
python3 "$root/bench/veldor_make_listing.py" "$listing" $((megabytes * 1000 * 1000))
small="$work/small.txt"
python3 "$root/bench/veldor_make_listing.py" "$small" $((10 * 1000 * 1000))
bytes=$(stat -c %s "$listing")
archives=$(grep -c '^Searching ZIP:' "$listing")
cat "$listing" "$small" > /dev/null

# A check that the run does what is timed: every archive named, none to do.
out=$(run_veldor "$listing")
case "$out" in
  *" 0 Files need to be recompressed"*) ;;
  *) echo "unexpected veldor output: ${out: -200}" >&2; exit 1 ;;
esac
[ ! -e "$work/run/123.123" ] || { echo "the listing was not deleted" >&2; exit 1; }
[ -e "$listing" ] || { echo "the prepared listing is gone" >&2; exit 1; }

dd_ns=$(best_of dd if="$listing" of=/dev/null bs=512)
veldor_ns=$(best_of run_veldor "$listing")

rss() {
  local f="$work/time.txt"
  (cd "$work/run" && VELDOR_BENCH_LISTING="$1" PATH="$work/bin:$PATH" COMSPEC="$work/bin/comspec" \
    /usr/bin/time -v -o "$f" "$veldor" '*' >/dev/null)
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$f"
}

printf 'listing: %d bytes, %d archives\n' "$bytes" "$archives"
awk -v d="$dd_ns" -v v="$veldor_ns" 'BEGIN {
  printf "dd bs=512:   %8.3f s\n", d / 1e9
  printf "veldor scan: %8.3f s\n", v / 1e9
  printf "ratio veldor/dd: %.2f (goal <= 1.5)\n", v / d
}'
if [ -x /usr/bin/time ]; then
  printf 'max RSS: %s kB over 10 MB, %s kB over %d MB\n' "$(rss "$small")" "$(rss "$listing")" "$megabytes"
else
  echo "max RSS: /usr/bin/time is not installed"
fi
