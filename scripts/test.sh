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
# (scripts/test-windows.sh). Any failure ends it with a non-zero status, and
# the end of the log says what failed: each failed test with its output, and
# a last line "FAILED: stage ...: TESTS" (scripts/stages.sh).
# Usage: scripts/test.sh [--quick]  (--quick: release build only)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh
stage "packages" scripts/install-deps.sh
stage "source layout" scripts/check-format.sh
stage "layers" scripts/check-layers.sh
stage "README layout table" scripts/check-readme-layout.sh
stage "layer check's test" scripts/check-layers-test.sh
stage "wine start wrapper's test" scripts/wine-start-test.sh
stage "completion's test" scripts/completion-test.sh
stage "failure report's test" scripts/stages-test.sh
jobs=$(nproc)
stage "release: configure" cmake --preset release
stage "release: build" cmake --build --preset release -j"$jobs"
stage "release: tests" ctest --preset release -j"$jobs"
if [ "${1:-}" != "--quick" ]; then
  stage "asan: configure" cmake --preset asan
  stage "asan: build" cmake --build --preset asan -j"$jobs"
  stage "asan: tests" ctest --preset asan -j"$jobs"
  stage "tsan: configure" cmake --preset tsan
  stage "tsan: build" cmake --build --preset tsan -j"$jobs"
  stage "tsan: tests" ctest --preset tsan -j"$jobs"
  stage "package check" scripts/package-check.sh build
  stage "fuzzing" scripts/fuzz.sh "${FUZZ_SECONDS:-15}"
  # A start that wine itself fails is tried again where it happens
  # (scripts/wine-start.sh, start_process in tests/win32_command_line.h);
  # the run as a whole is not repeated.
  stage "Windows under wine" scripts/test-windows.sh
fi
