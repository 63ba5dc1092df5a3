#!/usr/bin/env bash
# Checks scripts/check-layers.sh itself: in a copy of this work tree (its
# files as they stand, in a git repository of its own) it must pass as it
# is, fail on each planted include that breaks a rule, naming the file, and
# accept each planted include that keeps the rules.
# Usage: scripts/check-layers-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree=$work/tree
mkdir "$tree"
git ls-files -z --cached --others --exclude-standard |
  (while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done) |
  xargs -0 cp --parents -t "$tree"
git -C "$tree" init -q
git -C "$tree" add -A

failures=0
# expect pass|fail FILE LINE: plants FILE holding LINE in the copy, runs the
# checker there, and takes the file out again.
expect() {
  local want=$1 file=$2 text=$3 status=0
  mkdir -p "$tree/$(dirname "$file")"
  printf '%s\n' "$text" >"$tree/$file"
  git -C "$tree" add -- "$file"
  scripts/check-layers.sh "$tree" >"$work/out" 2>&1 || status=$?
  git -C "$tree" rm -q -f -- "$file"
  if [ "$want" = pass ] && [ $status -ne 0 ]; then
    echo "check-layers-test: $file with '$text' was refused:" >&2
    cat "$work/out" >&2
    failures=$((failures + 1))
  elif [ "$want" = fail ] && { [ $status -eq 0 ] || ! grep -q "^$file:1: " "$work/out"; }; then
    echo "check-layers-test: $file with '$text' was not refused (status $status):" >&2
    cat "$work/out" >&2
    failures=$((failures + 1))
  fi
}

status=0
scripts/check-layers.sh "$tree" >"$work/out" 2>&1 || status=$?
if [ $status -ne 0 ]; then
  echo "check-layers-test: the copy of the tree is refused as it stands:" >&2
  cat "$work/out" >&2
  exit 1
fi

# System headers outside ziplib/io and veldor/platform.
expect fail ziplib/codecs/planted.cpp '#include <unistd.h>'
expect fail ziplib/common/planted.h '#include <fcntl.h>'
expect fail ziplib/member/planted.cpp '#  include <sys/stat.h>'
expect fail veldor/services/planted.cpp '#include <signal.h>'
expect fail veldor/driver/planted.cpp '#include <pthread.h>'
expect fail pkunzip/planted.cpp '#include <windows.h>'
expect fail rezip/planted.cpp '#include <io.h>'
expect fail ziplib/extract/planted.cpp '#include <dirent.h>'
expect fail veldor/planted.cpp '#include <termios.h>'
# Where they belong, and in tests, their support, fuzz targets and benchmarks.
expect pass ziplib/io/planted_posix.cpp '#include <unistd.h>'
expect pass ziplib/io/planted_win32.cpp '#include <windows.h>'
expect pass veldor/platform/planted_posix.cpp '#include <signal.h>'
expect pass ziplib/codecs/planted_test.cpp '#include <unistd.h>'
expect pass tests/planted.h '#include <sys/wait.h>'
expect pass ziplib/test_support/planted.h '#include <fcntl.h>'
expect pass fuzz/planted.cpp '#include <unistd.h>'
expect pass bench/planted.cpp '#include <sys/resource.h>'
# The standard library, compiler intrinsics and the compression libraries.
expect pass ziplib/codecs/planted.cpp '#include <csignal>'
expect pass ziplib/codecs/planted.cpp '#include <cpuid.h>'
expect pass ziplib/codecs/planted.cpp '#include <immintrin.h>'
expect pass ziplib/codecs/planted.cpp '#include <zopfli/zopfli.h>'
expect pass veldor/services/planted.cpp '#include <string_view>'

# Includes up or sideways, and library code including a test file.
expect fail ziplib/io/planted.cpp '#include "ziplib/member/member_reader.h"'
expect fail ziplib/codecs/planted.cpp '#include "ziplib/container/central_directory.h"'
expect fail ziplib/common/planted.cpp '#include "ziplib/io/stream.h"'
expect fail veldor/platform/planted.cpp '#include "veldor/services/input_file.h"'
expect fail ziplib/extract/planted.cpp '#include "ziplib/test_support/zip_test_folder.h"'
expect pass ziplib/member/planted.cpp '#include "ziplib/codecs/codec.h"'

if [ $failures -ne 0 ]; then
  echo "check-layers-test: $failures planted includes were judged wrongly" >&2
  exit 1
fi
echo "check-layers-test: the checker refuses every planted include that breaks a rule"
