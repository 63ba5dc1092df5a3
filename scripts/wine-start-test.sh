#!/usr/bin/env bash
# Checks wine_start (scripts/wine-start.sh) with a stand-in for wine on
# PATH: a start that wine failed is tried again and logged, a program that
# started and failed is not, and the output comes through as it came; and
# drop_wine_noise on a program's messages with wine's client errors among
# them.
# Usage: scripts/wine-start-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source scripts/wine-start.sh
mkdir "$work/bin"
# The stand-in: the first $FAILED_STARTS runs fail to start (wine's message
# and status 1); later runs are the program, which runs $PROGRAM with sh.
cat >"$work/bin/wine" <<'SH'
#!/bin/sh
n=$(cat "$WORK/runs" 2>/dev/null || echo 0)
echo $((n + 1)) >"$WORK/runs"
if [ "$n" -lt "$FAILED_STARTS" ]; then
  echo "wine: could not load kernel32.dll, status c0000135" >&2
  exit 1
fi
exec sh -c "$PROGRAM"
SH
chmod +x "$work/bin/wine"
export PATH="$work/bin:$PATH" WORK="$work"

failures=0
# check LABEL FAILED_STARTS PROGRAM STATUS RUNS RETRIES OUT [ERR]: runs
# wine_start with stdout and stderr in files of their own (or, without
# ERR, in one file) and checks its status, how often wine ran, the retries
# logged, and the output.
check() {
  local label=$1 status=0 runs retries
  rm -f "$work/runs"
  if [ $# -ge 8 ]; then
    FAILED_STARTS=$2 PROGRAM=$3 wine_start x.exe >"$work/out" 2>"$work/err" 3>"$work/log" || status=$?
  else
    FAILED_STARTS=$2 PROGRAM=$3 wine_start x.exe >"$work/out" 2>&1 3>"$work/log" || status=$?
    : >"$work/err"
  fi
  runs=$(cat "$work/runs")
  retries=$(grep -c '^== wine did not start x.exe (try [0-9], status 1: wine: could not load' \
    "$work/log" || true)
  if [ "$status" != "$4" ] || [ "$runs" != "$5" ] || [ "$retries" != "$6" ] ||
    [ "$(cat "$work/out")" != "$7" ] || [ "$(cat "$work/err")" != "${8:-}" ]; then
    echo "wine-start-test: $label: status $status, $runs runs, $retries retries logged" >&2
    echo "  out: $(cat "$work/out")" >&2
    echo "  err: $(cat "$work/err")" >&2
    failures=$((failures + 1))
  fi
}

check "a start that works" 0 'echo hello' 0 1 0 hello ''
check "two failed starts, then the program" 2 'echo hello' 0 3 2 hello ''
check "starts that keep failing end after 3" 5 'echo hello' 1 3 2 \
  'wine: could not load kernel32.dll, status c0000135'
check "a program that printed its header and failed runs once" 0 \
  'echo "[==========] Running 3 tests"; exit 1' 1 1 0 '[==========] Running 3 tests'
check "a program that printed much and failed runs once" 0 'seq 100000; exit 1' 1 1 0 \
  "$(seq 100000)"
check "a program that failed with only a message of its own runs once" 0 \
  'echo "pkunzip: no such archive" >&2; exit 2' 2 1 0 '' 'pkunzip: no such archive'
check "a program that crashed runs once" 0 \
  'echo "wine: Unhandled page fault on read access" >&2; exit 1' 1 1 0 '' \
  'wine: Unhandled page fault on read access'
check "after a failed start, the output of the run that counts only" 1 \
  'echo out1; echo err1 >&2; echo out2' 0 2 1 out1$'\n'out2 err1
check "standard output and error in one file keep their order" 1 \
  'echo out1; echo err1 >&2; echo out2' 0 2 1 out1$'\n'err1$'\n'out2

# wine's own client errors among a program's messages, cut in between one
# another, the last without an end of line.
printf 'rezip: a.zip: left as it is\nwine client error:6f0: wine client error:6fc: sendmsg: %s\n%s\n%s' \
  'Socket operation on non-socket' 'sendmsg: Socket operation on non-socket' \
  'wine client error:680: ' >"$work/noisy"
drop_wine_noise "$work/noisy" 3>"$work/log"
if [ "$(cat "$work/noisy")" != "rezip: a.zip: left as it is" ] || [ "$(wc -l <"$work/noisy")" != 1 ] ||
  ! grep -q "client errors taken out" "$work/log"; then
  echo "wine-start-test: wine's client errors were not taken out: $(cat "$work/noisy")" >&2
  failures=$((failures + 1))
fi
printf 'pkunzip: sendmsg: nothing to do with wine\n' >"$work/plain"
drop_wine_noise "$work/plain" 3>"$work/log"
if [ "$(cat "$work/plain")" != "pkunzip: sendmsg: nothing to do with wine" ] || [ -s "$work/log" ]; then
  echo "wine-start-test: a program's own message was changed: $(cat "$work/plain")" >&2
  failures=$((failures + 1))
fi

if [ $failures -ne 0 ]; then
  echo "wine-start-test: $failures cases failed" >&2
  exit 1
fi
echo "wine-start-test: failed wine starts are tried again, and only those"
