#!/usr/bin/env bash
# The Windows build: cross-builds the `windows` preset (mingw-w64, static) and
# runs every unit test program under wine, one wine start per program, in a
# wine prefix inside the build folder. Usage: scripts/test-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cmake --preset windows
cmake --build --preset windows -j"$jobs"

export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all
failed=()
shopt -s nullglob
tests=(build-windows/bin/*_tests.exe)
[ ${#tests[@]} -gt 0 ] || { echo "no test programs in build-windows/bin" >&2; exit 1; }
for t in "${tests[@]}"; do
  echo "== wine $t"
  wine "$t" --gtest_brief=1 || failed+=("$t")
done
wineserver -w  # this prefix's server, once its programs have ended
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED under wine: ${failed[*]}" >&2
  exit 1
fi
echo "all ${#tests[@]} Windows test programs passed under wine"
