#!/usr/bin/env bash
# Checks that every #include "..." points down the layers, never up or
# sideways, so that each part can be read and built on what lies below it:
#
#   ziplib/common                  the bottom: what every layer shares (veldor too)
#   ziplib/io                      on common
#   ziplib/codecs, ziplib/container  on io alone (and not on each other)
#   ziplib/member                  on those
#   ziplib/extract, ziplib/recompress  on member and below
#   pkunzip, rezip                 on the library
#   veldor: platform, then services, then driver, then VELDOR.cpp
#           (its Windows platform also converts text with ziplib/io/win32_text.h,
#           the one conversion Windows' UTF-16 boundary has here)
#   bench, fuzz                    on top
#
# Tests and fuzz targets may also use the shared test support (tests/, ziplib/test_support/,
# veldor/tests/, their program's tests/) and, inside ziplib (one test program
# links the whole library), any part of the library to build their fixtures.
# No library or program code includes a test file.
#
# System calls live in ziplib/io and veldor/platform alone: elsewhere a
# #include <...> may name only the C++ standard library (C's headers in
# their <cxxx> form), the compiler's intrinsics headers (<cpuid.h>,
# <immintrin.h>, ...) and the compression libraries; the POSIX and Windows
# API headers (<unistd.h>, <sys/...>, <windows.h>, <signal.h>, ...) are
# refused. Tests, their support, fuzz targets and benchmarks may use any.
#
# Prints every offending include with its file and line, and fails; silent
# when all is well.
# Usage: scripts/check-layers.sh [FOLDER]  (FOLDER: a git work tree to check
# in place of this one)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

lib="ziplib/common ziplib/io ziplib/codecs ziplib/container ziplib/member ziplib/extract ziplib/recompress"

# The folders a file of this folder may include from.
allowed() {
  case "$1" in
    ziplib/common) echo "ziplib/common" ;;
    ziplib/io) echo "ziplib/common ziplib/io" ;;
    ziplib/codecs) echo "ziplib/common ziplib/io ziplib/codecs" ;;
    ziplib/container) echo "ziplib/common ziplib/io ziplib/container" ;;
    ziplib/member) echo "ziplib/common ziplib/io ziplib/codecs ziplib/container ziplib/member" ;;
    ziplib/extract) echo "ziplib/common ziplib/io ziplib/codecs ziplib/container ziplib/member ziplib/extract" ;;
    ziplib/recompress) echo "ziplib/common ziplib/io ziplib/codecs ziplib/container ziplib/member ziplib/recompress" ;;
    pkunzip) echo "$lib pkunzip" ;;
    rezip) echo "$lib rezip" ;;
    veldor/platform) echo "ziplib/common veldor/platform" ;;
    veldor/services) echo "ziplib/common veldor/platform veldor/services" ;;
    veldor/driver) echo "ziplib/common veldor/platform veldor/services veldor/driver" ;;
    veldor) echo "ziplib/common veldor/platform veldor/services veldor/driver" ;;
    bench) echo "$lib" ;;
    fuzz) echo "$lib pkunzip veldor/platform veldor/services veldor/driver veldor/tests fuzz" ;;
    *) echo "" ;;
  esac
}

# Single headers a folder may include beyond its layers.
allowed_headers() {
  case "$1" in
    veldor/platform) echo "ziplib/io/win32_text.h" ;;
    *) echo "" ;;
  esac
}

is_test() {
  case "$1" in
    tests/* | */tests/* | ziplib/test_support/* | *_test.cpp | *_test.h | *_test_support.* | fuzz/*)
      return 0 ;;
    *) return 1 ;;
  esac
}

# The headers outside ziplib/io and veldor/platform: the C++ standard
# library, the compiler's intrinsics, and the libraries the build links.
cxx_headers=" algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat
  charconv chrono cinttypes climits clocale cmath codecvt compare complex concepts
  condition_variable coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib
  cstring ctime cuchar cwchar cwctype deque exception execution filesystem format
  forward_list fstream functional future initializer_list iomanip ios iosfwd iostream
  istream iterator latch limits list locale map memory memory_resource mutex new numbers
  numeric optional ostream queue random ranges ratio regex scoped_allocator semaphore set
  shared_mutex source_location span sstream stack stdexcept stop_token streambuf string
  string_view syncstream system_error thread tuple type_traits typeindex typeinfo
  unordered_map unordered_set utility valarray variant vector version "
cxx_headers=${cxx_headers//$'\n'/ }
header_allowed() {
  [[ "$cxx_headers" == *" $1 "* ]] && return 0
  case "$1" in
    cpuid.h | *intrin.h | arm_neon.h) return 0 ;;  # the compiler's own
    zlib.h | bzlib.h | lzma.h | zstd.h | zstd_errors.h | zopfli/*) return 0 ;;
    *) return 1 ;;
  esac
}

bad=0
while IFS=: read -r file line text; do
  [[ "$text" =~ \"([^\"]*)\" ]] || continue
  included=${BASH_REMATCH[1]}
  from=${file%/*}
  to=${included%/*}
  [ "$to" = "$included" ] && to=.
  ok=" $(allowed "${from%/tests}") "
  if is_test "$file"; then
    ok+=" tests ziplib/test_support veldor/tests ${from%/tests} ${from%/tests}/tests "
    case "$from" in ziplib/* | tests) ok+=" $lib " ;; esac
  elif is_test "$included"; then
    echo "$file:$line: includes the test file $included" >&2
    bad=1
    continue
  fi
  # A header of its own folder is always fine (a file beside it).
  [ "$to" = "$from" ] && continue
  [[ " $(allowed_headers "${from%/tests}") " == *" $included "* ]] && continue
  if [[ "$ok" != *" $to "* ]]; then
    echo "$file:$line: $from may not include $included (it may use: $(allowed "${from%/tests}"))" >&2
    bad=1
  fi
done < <(git grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -- '*.cpp' '*.h')

system=0
while IFS=: read -r file line text; do
  [[ "$text" =~ \<([^\>]*)\> ]] || continue
  header=${BASH_REMATCH[1]}
  case "$file" in ziplib/io/* | veldor/platform/* | bench/*) continue ;; esac
  is_test "$file" && continue
  header_allowed "$header" && continue
  echo "$file:$line: <$header> is a system header: system calls belong in ziplib/io or veldor/platform" >&2
  system=1
done < <(git grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' -- '*.cpp' '*.h')

if [ "$bad" -ne 0 ]; then
  echo "check-layers: includes that point up or sideways (see the order at the top of $0)" >&2
fi
if [ "$system" -ne 0 ]; then
  echo "check-layers: system headers outside ziplib/io and veldor/platform" >&2
fi
[ "$bad" -eq 0 ] && [ "$system" -eq 0 ]
