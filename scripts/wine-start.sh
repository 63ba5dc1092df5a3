# wine_start PROGRAM ARGUMENT...: `wine PROGRAM ARGUMENT...`, except that a
# start that wine itself failed is tried again, up to 3 times in all, each
# retry logged with wine's reason on file descriptor 3 (which the caller
# opens; wine gets it closed). Sourced by scripts/test-windows.sh.
#
# A start failed when wine ended with a non-zero status before the program
# printed anything of its own: nothing at all but wine's own "wine: ..."
# lines (a test program prints its gtest header first of all), and no
# "wine: Unhandled ..." (the program's own crash). Every program started
# through it prints something on every path, so a run that failed after it
# started is never repeated. The output is kept until the run is over and
# then passed on as it came: standard output and standard error that go to
# the same file are kept in one, in their order.
wine_start() {
  local out err status attempt together=0
  out=$(mktemp) err=$(mktemp)
  [ /dev/stdout -ef /dev/stderr ] && together=1
  for attempt in 1 2 3; do
    status=0
    if [ $together -eq 1 ]; then
      wine "$@" >"$out" 2>&1 3>&- || status=$?
      : >"$err"
    else
      wine "$@" >"$out" 2>"$err" 3>&- || status=$?
    fi
    if [ $status -eq 0 ] || [ $attempt -eq 3 ] || grep -qa '^wine: Unhandled' "$out" "$err" ||
      grep -qav '^wine: ' "$out" "$err"; then
      break
    fi
    echo "== wine did not start $1 (try $attempt, status $status: $(cat "$out" "$err" | tr -c '[:print:]' ' ')); again" >&3
  done
  cat "$out"
  [ $together -eq 1 ] || cat "$err" >&2
  rm -f "$out" "$err"
  return $status
}

# drop_wine_noise FILE: takes out of FILE (a program's standard error) what
# wine's own client processes printed there: a child that wine failed to
# set up (the start its parent then tries again), or the end of a program
# of many threads, may say
# "wine client error:PID: sendmsg: Socket operation on non-socket" on the
# standard error it inherited, cut in between other such lines. Says on
# file descriptor 3 when it took something out.
drop_wine_noise() {
  local kept
  kept=$(mktemp)
  sed -e 's/wine client error:[0-9a-f]*: //g' -e '/^sendmsg: Socket operation on non-socket$/d' \
    "$1" >"$kept"
  if ! cmp -s "$1" "$kept"; then
    echo "== wine's own client errors taken out of $1" >&3
    cat "$kept" >"$1"
  fi
  rm -f "$kept"
}
