#!/usr/bin/env bash
# From a fresh clone: installs missing packages, checks that includes point
# only down the layers (scripts/check-layers.sh) and that the README's
# layout table names every folder (scripts/check-readme-layout.sh), builds the release and the
# sanitizer builds from nothing, runs every test in both, checks the install
# and the Debian package (scripts/package-check.sh), runs each fuzz
# target briefly, and cross-builds for Windows and runs those tests under
# wine (scripts/test-windows.sh, repeated once when it fails).
# Usage: scripts/test.sh [--quick]  (--quick: release build only)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-layers.sh
scripts/check-readme-layout.sh
jobs=$(nproc)
cmake --preset release
cmake --build --preset release -j"$jobs"
ctest --preset release -j"$jobs"
if [ "${1:-}" != "--quick" ]; then
  cmake --preset asan
  cmake --build --preset asan -j"$jobs"
  ctest --preset asan -j"$jobs"
  scripts/package-check.sh build
  scripts/fuzz.sh "${FUZZ_SECONDS:-15}"
  # wine now and then fails to start a program (CreateProcessW, in its own
  # cmd.exe too), about one run of the Windows tests in eight here: a failed
  # run is repeated once, and the second one decides.
  scripts/test-windows.sh || {
    echo "== the Windows tests failed once; running them again" >&2
    scripts/test-windows.sh
  }
fi
