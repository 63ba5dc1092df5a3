#!/usr/bin/env bash
# Checks stage (scripts/stages.sh) on a small CMake project whose tests pass
# and fail: a failed ctest step ends the run with ctest's status, and the
# log ends with each failed test's output and the line naming the step and
# the tests; a failed step of another kind ends with its last lines and its
# exit status; steps that pass say nothing more.
# Usage: scripts/stages-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/project"
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.21)
project(stages_check NONE)
enable_testing()
add_test(NAME passes COMMAND sh -c "echo output of the passing test")
add_test(NAME fails COMMAND sh -c "echo 'the reason it failed'; echo 'and on stderr' >&2; exit 3")
add_test(NAME also_fails COMMAND sh -c "for i in 1 2 3 4 5; do echo line \$i; done; exit 1")
CMAKE
cmake -S "$work/project" -B "$work/build" >/dev/null

failures=0
fail() {
  echo "stages-test: $*" >&2
  sed 's/^/  | /' "$work/log" >&2
  failures=$((failures + 1))
}
# run STEPS...: the steps (bash text) after sourcing stages.sh; the log in
# $work/log, the status in $status.
run() {
  status=0
  (cd "$repo" && STAGE_TAIL_LINES=3 bash -c "set -euo pipefail; source scripts/stages.sh; $1; echo after") \
    >"$work/log" 2>&1 || status=$?
}
# What the log says after the report's heading.
report() { sed -n '/^==== stage .* failed/,$p' "$work/log"; }

run "stage 'one step' true; stage 'tests' ctest --test-dir '$work/build' -j2 -R '^passes$'"
[ $status -eq 0 ] || fail "passing steps: status $status"
grep -q '^after$' "$work/log" || fail "passing steps: the run did not go on"
! grep -q 'FAILED' "$work/log" || fail "passing steps: a failure was reported"
grep -q 'output of the passing test' "$work/log" && fail "passing steps: a passing test's output shown"

run "stage 'first' true; stage 'the tests' ctest --test-dir '$work/build' -j2 --output-on-failure"
[ $status -eq 8 ] || fail "failed tests: status $status, not ctest's 8"
grep -q '^after$' "$work/log" && fail "failed tests: the run went on"
[ "$(tail -n 1 "$work/log")" = "FAILED: stage the tests: fails (Failed), also_fails (Failed)" ] ||
  fail "failed tests: the last line is $(tail -n 1 "$work/log")"
report | grep -qx -- '---- fails: its output' || fail "failed tests: no heading for fails"
report | grep -qx 'the reason it failed' || fail "failed tests: the output of fails not shown again"
report | grep -qx 'and on stderr' || fail "failed tests: the standard error of fails not shown again"
report | grep -qx -- '---- also_fails: its output (the last 3 lines)' ||
  fail "failed tests: also_fails's output not cut to its last lines"
[ "$(report | grep -c '^line ')" -eq 3 ] && report | grep -qx 'line 5' ||
  fail "failed tests: not the last 3 lines of also_fails"
report | grep -q 'output of the passing test' && fail "failed tests: a passing test's output shown again"

run "stage 'a check' sh -c 'echo first; echo second; echo why it failed >&2; exit 4'; stage 'next' true"
[ $status -eq 4 ] || fail "a failed check: status $status"
[ "$(tail -n 1 "$work/log")" = "FAILED: stage a check (exit status 4)" ] ||
  fail "a failed check: the last line is $(tail -n 1 "$work/log")"
report | grep -qx 'why it failed' || fail "a failed check: its last lines not shown again"
grep -q '^==== next' "$work/log" && fail "a failed check: the next step ran"

if [ $failures -ne 0 ]; then
  echo "stages-test: $failures checks failed" >&2
  exit 1
fi
echo "stages-test: every check passed"
