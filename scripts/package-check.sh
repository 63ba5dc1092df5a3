#!/usr/bin/env bash
# Checks what users get: installs a built tree into a temporary prefix and
# checks the layout and the manual pages, makes the Debian package with cpack,
# unpacks it, runs the demo and the tests that run the programs (ctest label
# "programs") with the unpacked programs, and runs lintian on the package.
# Usage: scripts/package-check.sh [BUILD_FOLDER]   (default: build, the
# release preset's folder, built and tested already)
set -euo pipefail
build=$(cd -- "${1:-$(dirname "$0")/../build}" && pwd)
cd "$(dirname "$0")/.."
jobs=$(nproc)
work=$(mktemp -d)
# The tests below run the unpacked programs as a second user too (setpriv),
# who must reach them: the folder is made as readable as the package's own.
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

fail() { echo "package-check: $*" >&2; exit 1; }

# Every entry of the package DEB is root's; folders are rwxr-xr-x, the
# programs too, every other file rw-r--r--.
check_modes() {  # DEB
  local mode owner path
  while read -r mode owner path; do
    [ "$owner" = "root/root" ] || fail "$1: $path is owned by $owner"
    case $mode:$path in
      d*) [ "$mode" = "drwxr-xr-x" ] || fail "$1: folder $path has mode $mode" ;;
      *:./usr/bin/*) [ "$mode" = "-rwxr-xr-x" ] || fail "$1: $path has mode $mode" ;;
      *) [ "$mode" = "-rw-r--r--" ] || fail "$1: $path has mode $mode" ;;
    esac
  done < <(dpkg-deb -c "$1" | awk '{print $1, $2, $6}')
}

# The programs' folder in the build holds the three programs and nothing else.
built=$(cd "$build/bin" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$built" = "./pkunzip ./rezip ./veldor " ] || fail "build/bin holds: $built"

echo "== cmake --install into a temporary prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
expected="bin/pkunzip bin/rezip bin/veldor share/bash-completion/completions/pkunzip \
share/bash-completion/completions/rezip share/bash-completion/completions/veldor \
share/doc/veldor-tools/changelog.gz share/doc/veldor-tools/copyright share/man/man1/pkunzip.1.gz share/man/man1/rezip.1.gz \
share/man/man1/veldor.1.gz "
installed=$(cd "$prefix" && find . -type f -printf '%P\n' | sort | tr '\n' ' ')
[ "$installed" = "$expected" ] || fail "installed: $installed; expected: $expected"
for program in veldor pkunzip rezip; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
  page=$prefix/share/man/man1/$program.1.gz
  # man's and groff's warnings, as lintian asks for them.
  said=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$said" ] || fail "man warns about $program.1: $said"
  said=$(gzip -dc "$page" | groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$said" ] || fail "groff warns about $program.1: $said"
  man -l "$page" 2>/dev/null | grep -q "^NAME" || fail "man -l cannot show $program.1"
done

echo "== cpack: the Debian package"
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
debs=("$work"/package/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
deb=${debs[0]}
echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
[ -n "$(dpkg-deb -f "$deb" Depends)" ] || fail "the package declares no dependencies"

echo "== unpacked"
root=$work/root
dpkg-deb -x "$deb" "$root"
check_modes "$deb"
for program in veldor pkunzip rezip; do
  file -b "$root/usr/bin/$program" | grep -q ", stripped" || fail "usr/bin/$program is not stripped"
  MANPATH=$root/usr/share/man man -w "$program" >/dev/null || fail "man does not find $program(1)"
  # Where bash-completion looks for it, and completing as it should.
  completion=$root/usr/share/bash-completion/completions/$program
  [ -f "$completion" ] || fail "no bash completion for $program in the package"
  scripts/completion-test.sh "$completion" >/dev/null || fail "the packaged completion for $program fails"
done

echo "== the demo with the unpacked programs"
scripts/demo.sh "$root/usr/bin" >"$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "the demo failed"; }
grep -q "Files need to be recompressed" "$work/demo.log" || { cat "$work/demo.log"; fail "veldor did not run"; }

echo "== the tests that run the programs, on the unpacked ones"
TOOLS_BIN_DIR=$root/usr/bin ctest --test-dir "$build" -L programs -j"$jobs" --output-on-failure \
  >"$work/ctest.log" 2>&1 || { cat "$work/ctest.log"; fail "tests failed on the unpacked programs"; }
grep -E "tests passed|tests failed" "$work/ctest.log"

echo "== lintian"
lintian --fail-on error "$deb" || fail "lintian reports errors"

# A builder whose umask keeps everything private (077) still makes a package
# and an install that every user can read: the programs built anew in a
# folder of their own, installed and packed under that umask.
echo "== built, installed and packed under umask 077"
(
  umask 077
  cmake -S . -B "$work/build077" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOOLS_TESTS=OFF >/dev/null
  cmake --build "$work/build077" -j"$jobs" >/dev/null
  cmake --install "$work/build077" --prefix "$work/prefix077" >/dev/null
  cd "$work/build077" && cpack -G DEB -B "$work/package077" >/dev/null 2>&1
) || fail "the build under umask 077 failed"
private=$(find "$work/prefix077" \( -type d ! -perm 0755 \) -o \( -type f ! -perm 0644 ! -perm 0755 \))
[ -z "$private" ] || fail "installed under umask 077 with other modes: $private"
debs077=("$work"/package077/*.deb)
[ ${#debs077[@]} -eq 1 ] && [ -f "${debs077[0]}" ] || fail "cpack made no single .deb under umask 077"
check_modes "${debs077[0]}"
said=$(lintian "${debs077[0]}" 2>&1 | grep -E '^[EW]: ' || true)
[ -z "$said" ] || fail "lintian on the package made under umask 077: $said"
echo "package-check: $(basename "$deb") is fine"
