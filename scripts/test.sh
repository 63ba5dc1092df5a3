#!/usr/bin/env bash
# From a fresh clone: installs missing packages, checks that every source is
# laid out as .clang-format says (scripts/check-format.sh), that includes point
# only down the layers and name system headers only where system calls
# belong (scripts/check-layers.sh, and its own test), that the README's
# layout table names every folder (scripts/check-readme-layout.sh), checks
# the wine start wrapper (scripts/wine-start-test.sh) and the bash
# completion (scripts/completion-test.sh), builds the release,
# AddressSanitizer and ThreadSanitizer builds from nothing (every warning is
# an error), runs every test in each, checks the install and the Debian
# package (scripts/package-check.sh), runs each fuzz target briefly, and
# cross-builds for Windows and runs those tests under wine
# (scripts/test-windows.sh). Any failure ends it with a non-zero status.
# Usage: scripts/test.sh [--quick]  (--quick: release build only)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh
scripts/check-layers.sh
scripts/check-readme-layout.sh
scripts/check-layers-test.sh
scripts/wine-start-test.sh
scripts/completion-test.sh
jobs=$(nproc)
cmake --preset release
cmake --build --preset release -j"$jobs"
ctest --preset release -j"$jobs"
if [ "${1:-}" != "--quick" ]; then
  cmake --preset asan
  cmake --build --preset asan -j"$jobs"
  ctest --preset asan -j"$jobs"
  cmake --preset tsan
  cmake --build --preset tsan -j"$jobs"
  ctest --preset tsan -j"$jobs"
  scripts/package-check.sh build
  scripts/fuzz.sh "${FUZZ_SECONDS:-15}"
  # A start that wine itself fails is tried again where it happens
  # (scripts/wine-start.sh, start_process in tests/win32_command_line.h);
  # the run as a whole is not repeated.
  scripts/test-windows.sh
fi
