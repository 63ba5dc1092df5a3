#!/usr/bin/env bash
# Builds the libraries the Windows build needs and Debian has no mingw builds
# of: bzip2, xz (liblzma), zstd and zopfli from their Debian source packages, and
# GoogleTest from Debian's googletest sources. Everything goes into PREFIX as
# static libraries for x86_64-w64-mingw32.
# Usage: scripts/windows-deps.sh PREFIX
# Needs the packages and the deb-src entry scripts/install-deps.sh sets up;
# the only downloads are the Debian source packages (apt-get source).
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PREFIX" >&2; exit 2; }
repo=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
prefix=$(cd "$1" && pwd)
src="$prefix/src"
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cc=x86_64-w64-mingw32-gcc-posix
ar=x86_64-w64-mingw32-ar
mkdir -p "$src" "$prefix/include" "$prefix/lib"

# The newest source in the lists, or the release's own when the newest cannot
# be fetched (a mirror without the security archive's sources).
fetch() {
  local package=$1 codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  ls -d "$src/$package"-*/ >/dev/null 2>&1 && return 0
  (cd "$src" && { apt-get source -qq "$package" >/dev/null 2>&1 ||
                  apt-get source -qq "$package/$codename" >/dev/null; })
}

cmake_build() {  # SOURCE_DIR BUILD_NAME CMAKE_ARGS...
  local source=$1 build="$src/build-$2"
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    "$@" >"$build.log" 2>&1 || { cat "$build.log" >&2; return 1; }
  cmake --build "$build" -j"$jobs" >>"$build.log" 2>&1 || { tail -40 "$build.log" >&2; return 1; }
  cmake --install "$build" >>"$build.log" 2>&1
}

echo "windows-deps: bzip2"
fetch bzip2
bz=$(ls -d "$src"/bzip2-*/ | head -1)
# Built as bzip2's own Makefile does, without the programs.
objs=()
for f in blocksort huffman crctable randtable compress decompress bzlib; do
  "$cc" -O2 -D_FILE_OFFSET_BITS=64 -c "$bz/$f.c" -o "$src/bz-$f.o"
  objs+=("$src/bz-$f.o")
done
rm -f "$prefix/lib/libbz2.a"
"$ar" rcs "$prefix/lib/libbz2.a" "${objs[@]}"
# bzlib.h includes <windows.h> only for WINAPI (__stdcall, which x86-64
# ignores); that would bring far, near, min and max macros into every file
# that includes it.
sed 's|^\( *# *\)include <windows.h>|\1define WINAPI __stdcall|' "$bz/bzlib.h" >"$prefix/include/bzlib.h"
grep -q 'include <windows.h>' "$prefix/include/bzlib.h" && { echo "bzlib.h: windows.h left in" >&2; exit 1; }

echo "windows-deps: xz (liblzma)"
fetch xz-utils
# HAVE_GETOPT_LONG=OFF leaves out the xz and xzdec programs.
cmake_build "$(ls -d "$src"/xz-utils-*/ | head -1)" xz -DHAVE_GETOPT_LONG=OFF -DBUILD_TESTING=OFF

echo "windows-deps: zstd"
fetch libzstd
cmake_build "$(ls -d "$src"/libzstd-*/ | head -1)/build/cmake" zstd -DZSTD_BUILD_PROGRAMS=OFF \
  -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF

echo "windows-deps: zopfli"
fetch zopfli
zs=$(ls -d "$src"/zopfli-*/ | head -1)src/zopfli
# The library alone, as its Makefile's libzopfli, without the program.
objs=()
for f in blocksplitter cache deflate gzip_container hash katajainen lz77 squeeze tree util \
  zlib_container zopfli_lib; do
  "$cc" -O2 -c "$zs/$f.c" -o "$src/zopfli-$f.o"
  objs+=("$src/zopfli-$f.o")
done
rm -f "$prefix/lib/libzopfli.a"
"$ar" rcs "$prefix/lib/libzopfli.a" "${objs[@]}"
mkdir -p "$prefix/include/zopfli"
cp "$zs"/*.h "$prefix/include/zopfli/"

echo "windows-deps: googletest"
cmake_build /usr/src/googletest googletest -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF

touch "$prefix/.complete"
