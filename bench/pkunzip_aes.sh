#!/usr/bin/env bash
# WinZip AES-256 decoding speed of our pkunzip against 7-Zip, one thread each.
#
# Makes two archives with 7zz (-mem=AES256), one member of MEGABYTES each:
# the member Stored (the time is the decryption and its MAC alone) and
# Deflated. Times `pkunzip -t -s secret` against `7zz t -psecret -mmt1` on
# the same archive in the same run, best of five, and prints the ratio
# ours/7-Zip's: at most 1.0 means we are at least as fast.
# With PKUNZIP_EXE set (the Windows build's pkunzip.exe), times it under
# wine too, against the same Linux figures (wine's bcrypt, the CNG the
# Windows build uses, runs on GnuTLS there: a figure for the build, not for
# Windows itself).
#
# Usage: bench/pkunzip_aes.sh [PKUNZIP] [MEGABYTES]
#   PKUNZIP    our binary (default build/bin/pkunzip)
#   MEGABYTES  size of each member (default 48)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pkunzip=${1:-$root/build/bin/pkunzip}
megabytes=${2:-48}
[ -x "$pkunzip" ] || { echo "no pkunzip at $pkunzip (build first)" >&2; exit 1; }
command -v 7zz >/dev/null || { echo "7zz is not installed (Debian's 7zip)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Text-like data that compresses about 3:1, the same every run.
python3 - "$work/data.txt" "$megabytes" <<'PYTHON'
import random, sys
random.seed(1)
words = [("".join(random.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))))
         for _ in range(5000)]
target = int(sys.argv[2]) << 20
with open(sys.argv[1], "w") as f:
    size = 0
    while size < target:
        line = " ".join(random.choice(words) for _ in range(12)) + "\n"
        f.write(line)
        size += len(line)
PYTHON

# The best of five wall-clock times of a command, in nanoseconds.
best_of_five() {
  local best="" start end
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    end=$(date +%s%N)
    if [ -z "$best" ] || [ $((end - start)) -lt "$best" ]; then best=$((end - start)); fi
  done
  echo "$best"
}
seconds() { awk -v n="$1" 'BEGIN { printf "%9.3fs", n / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%7.2f", a / b }'; }

printf '%-8s %10s %10s %7s' inner pkunzip 7zz ratio
[ -n "${PKUNZIP_EXE:-}" ] && printf ' %12s %7s' "pkunzip.exe" ratio
echo
for method in Copy Deflate; do
  archive=$work/aes-$method.zip
  (cd "$work" && 7zz a -tzip -psecret -mem=AES256 -mm=$method "$archive" data.txt >/dev/null)
  ours=$(best_of_five "$pkunzip" -t -q -s secret "$archive")
  theirs=$(best_of_five 7zz t -mmt1 -psecret "$archive")
  printf '%-8s %s %s %s' "$method" "$(seconds "$ours")" "$(seconds "$theirs")" "$(ratio "$ours" "$theirs")"
  if [ -n "${PKUNZIP_EXE:-}" ]; then
    exe=$(best_of_five env WINEDEBUG=-all wine "$PKUNZIP_EXE" -t -q -s secret "$archive")
    printf '   %s %s' "$(seconds "$exe")" "$(ratio "$exe" "$theirs")"
  fi
  echo
done
