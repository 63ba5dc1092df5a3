# stage NAME COMMAND...: one step of the test run (scripts/test.sh). The
# step's output (standard output and standard error together) shows as it
# comes and is kept; a ctest command also writes a JUnit file, which holds
# each test's output. When the step fails, what failed is printed again at
# the end of the log: each failed test by name with its output (for ctest),
# otherwise the step's last lines; and last of all the line
# "FAILED: stage NAME: TEST (Failed), ..." (or with the exit status), so that
# a red run says why in its last lines. The script then ends with the
# step's status. Sourced by scripts/test.sh; checked by
# scripts/stages-test.sh.
#
# STAGE_TAIL_LINES (default 200): how many of a failed step's last lines, and
# of a failed test's output, are shown again.
stage_logs=""
stage_count=0

stage() {
  local name=$1 status=0 log junit
  shift
  if [ -z "$stage_logs" ]; then
    stage_logs=$(mktemp -d)
    trap 'rm -rf "$stage_logs"' EXIT
  fi
  stage_count=$((stage_count + 1))
  log="$stage_logs/$stage_count.log" junit="$stage_logs/$stage_count.xml"
  local -a command=("$@")
  [ "$(basename "$1")" != ctest ] || command+=(--output-junit "$junit")
  echo "==== $name"
  "${command[@]}" 2>&1 | tee "$log" || status=${PIPESTATUS[0]}
  [ "$status" -ne 0 ] || return 0
  stage_report "$name" "$status" "$log" "$junit"
  exit "$status"
}

# stage_report NAME STATUS LOG JUNIT: what a failed step prints at the end.
stage_report() {
  local name=$1 status=$2 log=$3 junit=$4 lines=${STAGE_TAIL_LINES:-200} failed
  echo
  echo "==== stage $name failed (exit status $status)"
  # ctest's own list ("  12 - Name (Failed)"), with the reason: Failed,
  # Timeout, SEGFAULT, Not Run...
  failed=$(sed -n '/^The following tests FAILED:/,$s/^[[:space:]]*[0-9][0-9]* - \(.*\)$/\1/p' "$log")
  if [ -s "$junit" ] && [ -n "$failed" ]; then
    python3 - "$junit" "$lines" <<'PY'
import sys
import xml.etree.ElementTree as ET
lines = int(sys.argv[2])
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") != "fail":
        continue
    out = (case.findtext("system-out") or "").rstrip("\n").split("\n")
    cut = len(out) > lines
    print("---- %s: its output%s" % (case.get("name"), " (the last %d lines)" % lines if cut else ""))
    print("\n".join(out[-lines:]))
PY
    echo "FAILED: stage $name: $(printf '%s\n' "$failed" | paste -sd, | sed 's/,/, /g')"
  else
    echo "---- the last $lines lines of its output"
    tail -n "$lines" "$log"
    echo "FAILED: stage $name (exit status $status)"
  fi
}
