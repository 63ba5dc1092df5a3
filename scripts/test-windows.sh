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
# One wine server for the whole run, made ready once (the prefix too) and
# stopped however the script ends: the programs then start in a wine that
# is up, never in one that is still starting or already going away.
wine cmd /c exit >/dev/null 2>&1 || true
wineserver -k 2>/dev/null || true
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT

# Every program here starts through wine_start: a start that wine itself
# failed is tried again (scripts/wine-start.sh says when), logged on this
# script's standard error.
exec 3>&2
source scripts/wine-start.sh
failed=()
shopt -s nullglob
tests=(build-windows/tests/*_tests.exe)
[ ${#tests[@]} -gt 0 ] || { echo "no test programs in build-windows/tests" >&2; exit 1; }
# Each program's output is kept, so that a failed one's is shown again at
# the end, beside the list of what failed.
outputs="$PWD/build-windows/test-outputs"
rm -rf "$outputs" && mkdir -p "$outputs"
failed_outputs=()
for t in "${tests[@]}"; do
  echo "== wine $t"
  out="$outputs/$(basename "$t").log"
  status=0
  wine_start "$t" --gtest_brief=1 >"$out" 2>&1 || status=$?
  cat "$out"
  if [ $status -ne 0 ]; then
    failed+=("$t")
    failed_outputs+=("$out")
  fi
done

# veldor.exe against the Linux veldor over the same listing: the lister and
# rezip are stand-ins on both sides. The lister prints a listing the Linux
# pkunzip made of real archives (a batch file for wine's cmd.exe, a shell
# script for sh); rezip logs each argument it got as hex (print_arguments.exe,
# a shell script). The screens and the arguments must match byte for byte.
fixtures=../shared/fixtures/commons-compress
if [ -d "$fixtures" ]; then
  echo "== veldor.exe against the Linux veldor"
  cmake --preset release >/dev/null
  cmake --build --preset release -j"$jobs" --target veldor pkunzip >/dev/null
  work="$PWD/build-windows/veldor-check"
  rm -rf "$work" && mkdir -p "$work/linux/bin" "$work/windows/bin"
  for side in linux windows; do
    for f in SHRUNK.ZIP imploding-4Kdict-2trees.zip bla.zip moby.zip bzip2-zip.zip; do
      cp "$fixtures/$f" "$work/$side/"
    done
  done
  (cd "$work/linux" && ../../../build/bin/pkunzip -v '*' >"$work/listing.txt" || true)
  printf '#!/bin/sh\ncat "%s"\n' "$work/listing.txt" >"$work/linux/bin/pkunzip"
  printf '#!/bin/sh\nfor a; do printf %%s "$a" | od -An -tx1 | tr -d " \\n"; echo; done >>"%s"\n' \
    "$work/linux-calls.txt" >"$work/linux/bin/rezip"
  chmod +x "$work/linux/bin/pkunzip" "$work/linux/bin/rezip"
  printf '@type "%s"\r\n' "$(winepath -w "$work/listing.txt")" >"$work/windows/bin/pkunzip.bat"
  cp build-windows/tests/print_arguments.exe "$work/windows/bin/rezip.exe"
  (cd "$work/linux" && PATH="$work/linux/bin:$PATH" COMSPEC=/bin/sh ../../../build/bin/veldor '*' \
    >"$work/linux.out") || true
  (cd "$work/windows" && WINEPATH="$(winepath -w "$work/windows/bin")" \
    PRINT_ARGUMENTS_LOG="$(winepath -w "$work/windows-calls.txt")" \
    wine_start ../../bin/veldor.exe '*' >"$work/windows.out") || true  # the screen says how it ended
  if ! cmp "$work/linux.out" "$work/windows.out"; then
    failed+=("veldor.exe screen")
  elif ! diff <(tr -d '\r' <"$work/windows-calls.txt") "$work/linux-calls.txt"; then
    failed+=("veldor.exe rezip calls")
  elif [ -e "$work/windows/123.123" ]; then
    failed+=("veldor.exe left 123.123")
  else
    echo "same screen and the same $(wc -l <"$work/linux-calls.txt") rezip calls"
  fi
  # Error reports: the same screen and exit status on both sides.
  # same_report LABEL STATUS SETUP TAIL: SETUP runs in each side's folder
  # ($side is linux or windows); programs it puts there come first on PATH
  # (cmd.exe looks in the current folder first anyway).
  same_report() {
    local label=$1 status=$2 setup=$3 tail=$4 linux_status=0 windows_status=0
    for side in linux windows; do
      rm -rf "$work/$side-case" && mkdir "$work/$side-case" && (cd "$work/$side-case" && eval "$setup")
    done
    (cd "$work/linux-case" && PATH="$work/linux-case:$work/linux/bin:$PATH" COMSPEC=/bin/sh \
      ../../../build/bin/veldor "$tail" >../linux-case.out 2>/dev/null) || linux_status=$?
    (cd "$work/windows-case" && WINEPATH="$(winepath -w "$work/windows/bin")" \
      wine_start ../../bin/veldor.exe "$tail" >../windows-case.out 2>/dev/null) || windows_status=$?
    if cmp "$work/linux-case.out" "$work/windows-case.out" && [ $linux_status -eq "$status" ] &&
      [ $windows_status -eq "$status" ]; then
      echo "the same report and exit status $status: $label"
    else
      echo "exit status $linux_status on Linux, $windows_status on Windows" >&2
      failed+=("veldor.exe: $label")
    fi
  }
  same_report "a tail of 105 characters makes the lister's line pass 124" 5 : \
    "$(printf 'A%.0s' $(seq 105))"
  same_report "the listing file is a folder" 75 "mkdir 123.123" '*'
  # rezip takes the listing away before veldor deletes it.
  same_report "the listing is gone when veldor deletes it" 53 \
    'if [ $side = linux ]; then printf "#!/bin/sh\nrm -f 123.123\n" >rezip && chmod +x rezip
     else printf "@del 123.123 2>nul\r\n" >rezip.bat; fi' '*'
  # What stands at the name cannot be removed to make way for the listing:
  # on Linux a socket, which veldor never removes; on Windows a read-only
  # empty file (a file without write permission has that attribute under
  # wine).
  same_report "the listing's name cannot be cleared" 75 \
    'if [ $side = linux ]; then python3 -c "import socket; socket.socket(socket.AF_UNIX).bind(\"123.123\")"
     else : >123.123 && chmod 444 123.123; fi' '*'
  # A file that holds something at the name is kept, and the run ends.
  same_report "a file with data at the listing's name" 58 "printf 'notes\r\n' >123.123" '*'

  # Archive names that are cmd.exe syntax reach rezip as they stand and run
  # nothing else: rezip is the stand-in that prints its arguments (as hex).
  rm -rf "$work/hostile" && mkdir -p "$work/hostile/bin"
  for name in 'a&b^c%d!e (1).zip' '%PATH%.zip' 'x)&echo INJECTED&(.zip' 'plain.zip'; do
    cp "$fixtures/bla.zip" "$work/hostile/$name"
  done
  # The lister names each archive by its short name; here the listing names
  # them by their own, as a listing from elsewhere may.
  (cd "$work/hostile" && ../../../build/bin/pkunzip -v '*' || true) |
    sed 's/^Searching ZIP: [^ ]* (\(.*\))\r$/Searching ZIP: \1\r/' >"$work/hostile-listing.txt"
  printf '@type "%s"\r\n' "$(winepath -w "$work/hostile-listing.txt")" >"$work/hostile/bin/pkunzip.bat"
  cp build-windows/tests/print_arguments.exe "$work/hostile/bin/rezip.exe"
  (cd "$work/hostile" && WINEPATH="$(winepath -w "$work/hostile/bin")" \
    wine_start ../../bin/veldor.exe '*' >"$work/hostile.out" 2>"$work/hostile.err") || true
  drop_wine_noise "$work/hostile.err"
  expected=""
  for word in '%PATH%*' 'a&b^c%d!*' 'plain*' 'x)&echo *'; do
    expected+="$(printf '%s' "$word" | od -An -tx1 | tr -d ' \n')"$'\n'
  done
  if [ "$(tr -d '\r' <"$work/hostile.out" | grep -x '[0-9a-f]*' | sort)" = "$(printf '%s' "$expected" | sort)" ] &&
    ! grep -q INJECTED "$work/hostile.out" && [ ! -s "$work/hostile.err" ]; then
    echo "names that are cmd.exe syntax reach rezip as they stand"
  else
    failed+=("veldor.exe hostile names")
  fi

  # On a console (wine's, on a pseudo-terminal) a name from an archive shows
  # as the characters it holds, whatever the console's code page.
  name="τεχτƒιℓε.encrypted.zip"
  if [ -f "../shared/fixtures/defacto2-server/$name" ]; then
    rm -rf "$work/console" && mkdir -p "$work/console"
    cp "../shared/fixtures/defacto2-server/$name" "$work/console/"
    (cd "$work/console" && ../../../build/bin/pkunzip -v '*' || true) |
      sed 's/^Searching ZIP: [^ ]* (\(.*\))\r$/Searching ZIP: \1\r/' >"$work/console-listing.txt"
    printf '@type "%s"\r\n' "$(winepath -w "$work/console-listing.txt")" >"$work/console/pkunzip.bat"
    printf '@echo rezip %%*>>rezip.log\r\n' >"$work/console/rezip.bat"
    (cd "$work/console" && script -qec "wine ../../bin/veldor.exe '*'" /dev/null </dev/null |
      sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g' | tr -d '\r' >"$work/console.out")
    if grep -qx 'τεχτ' "$work/console.out"; then
      echo "names from archives show right on the console"
    else
      failed+=("veldor.exe console names")
    fi
  fi

  # With standard input and output on the console an error report waits for
  # a key, read from the console's input. The key is sent until the program
  # ends (keys typed before the prompt's pause is over do not count), at most
  # 60 times. (wine's console on a terminal turns Ctrl-C into a break event
  # whatever the input mode, so Ctrl-C as the key is left to a real console.)
  cat >"$work/key.exp" <<'EXP'
set timeout 60
spawn wine [lindex $argv 0] [lindex $argv 1]
expect {
  "Hit any key to return to system" {}
  timeout { puts "no prompt"; exit 1 }
  eof { puts "no prompt"; exit 1 }
}
set timeout 1
set sends 0
expect {
  eof {}
  timeout { if {[incr sends] > 60} { puts "no end"; exit 1 }; send "x"; exp_continue }
}
puts "exit [lindex [wait] 3]"
EXP
  console=$( (cd "$work/console" &&
    expect "$work/key.exp" ../../bin/veldor.exe "$(printf 'A%.0s' $(seq 105))") 2>&1 | tr -d '\r') || true
  if grep -qx 'exit 5' <<<"$console"; then
    echo "an error report on the console waits for a key"
  else
    # What the console showed, to tell a fault of ours from one of wine's.
    printf '%s\n' "$console" | tail -n 20
    failed+=("veldor.exe key prompt")
  fi
fi

# pkunzip.exe against the Linux pkunzip on every folder of fixture archives:
# the listing (-v), the test (-t) and the members' bytes (-c) must be the
# same, and so must the exit status; one wine start per folder and mode.
if [ -d ../shared/fixtures ]; then
  echo "== pkunzip.exe against the Linux pkunzip"
  # Besides the fixtures, an archive of names that Windows reads more into
  # than a name: listing, testing and -c write no file, so they give what
  # the Linux build gives.
  names="$PWD/build-windows/names-check"
  rm -rf "$names" && mkdir -p "$names/src"
  windows_names=(CON con.txt Lpt1.tar.gz 'a:b' 'end.' 'end ' 'q?' 'x<y>z' README readme)
  for name in "${windows_names[@]}"; do printf '%s\n' "$name" >"$names/src/$name"; done
  (cd "$names/src" && zip -q -nw ../NAMES.ZIP "${windows_names[@]}")
  rm -rf "$names/src"
  folders=0
  for folder in ../shared/fixtures/*/ "$names/"; do
    ls "$folder" | grep -qi '\.zip$' || continue
    folders=$((folders + 1))
    for mode in -v -t -c; do
      linux_status=0 windows_status=0
      (cd "$folder" && "$OLDPWD/build/bin/pkunzip" $mode '*' >"$work/pk-linux.out" 2>&1) ||
        linux_status=$?
      (cd "$folder" && wine_start "$OLDPWD/build-windows/bin/pkunzip.exe" $mode '*' \
        >"$work/pk-windows.out" 2>&1) || windows_status=$?
      # wine's client threads may say their own words as a program of many
      # threads ends; they are not pkunzip's.
      drop_wine_noise "$work/pk-windows.out"
      if ! cmp -s "$work/pk-linux.out" "$work/pk-windows.out" ||
        [ $linux_status -ne $windows_status ]; then
        echo "pkunzip $mode in $folder: differs (exit status $linux_status and $windows_status)" >&2
        failed+=("pkunzip.exe $mode $folder")
      fi
    done
  done
  echo "pkunzip -v, -t and -c: the same output and exit status in $folders folders of archives"

  # veldor.exe with the real pkunzip.exe over fixture archives (imploded and
  # not, short and long names), rezip a stand-in as above: the same screen
  # and the same rezip arguments as the Linux veldor with the Linux pkunzip.
  rm -rf "$work/real" && mkdir -p "$work/real/linux/stub" "$work/real/windows/stub"
  for side in linux windows; do
    cp ../shared/fixtures/commons-compress/*.zip ../shared/fixtures/commons-compress/*.ZIP \
      "$work/real/$side/"
  done
  cp "$work/linux/bin/rezip" "$work/real/linux/stub/rezip"
  sed -i "s|$work/linux-calls.txt|$work/real/linux-calls.txt|" "$work/real/linux/stub/rezip"
  cp build-windows/tests/print_arguments.exe "$work/real/windows/stub/rezip.exe"
  (cd "$work/real/linux" && PATH="$work/real/linux/stub:$OLDPWD/build/bin:$PATH" COMSPEC=/bin/sh \
    "$OLDPWD/build/bin/veldor" '*' >"$work/real/linux.out" 2>/dev/null) || true
  (cd "$work/real/windows" &&
    WINEPATH="$(winepath -w "$work/real/windows/stub");$(winepath -w "$OLDPWD/build-windows/bin")" \
    PRINT_ARGUMENTS_LOG="$(winepath -w "$work/real/windows-calls.txt")" \
    wine_start "$OLDPWD/build-windows/bin/veldor.exe" '*' >"$work/real/windows.out" 2>/dev/null) || true
  if cmp "$work/real/linux.out" "$work/real/windows.out" &&
    diff <(tr -d '\r' <"$work/real/windows-calls.txt") "$work/real/linux-calls.txt"; then
    echo "veldor.exe with pkunzip.exe: the Linux screen and $(wc -l <"$work/real/linux-calls.txt") rezip calls"
  else
    failed+=("veldor.exe with pkunzip.exe")
  fi
fi
# Links already in the target folder. wine shows a host symbolic link to a
# folder as a link (its entry is a reparse point): pkunzip.exe must not
# enter it, with -o neither; a link to a file is kept without -o. (wine
# makes no Windows links or junctions; pkunzip_decode_tests.exe makes a
# junction where the system can. A host link to a file looks like the
# file under wine, so -o over one is left to a real Windows machine.)
echo "== pkunzip.exe and links in the target folder"
links="$PWD/build-windows/links-check"
rm -rf "$links" && mkdir -p "$links/src/sub" "$links/out" "$links/outside"
printf precious >"$links/outside/target"
printf evil >"$links/src/sub/evil"
printf evil >"$links/src/file"
(cd "$links/src" && zip -q ../LINKS.ZIP sub/evil file && zip -q ../SUB.ZIP sub/evil)
ln -s ../outside "$links/out/sub"
ln -s ../outside/target "$links/out/file"
pkunzip_exe="$PWD/build-windows/bin/pkunzip.exe"
links_status=0 sub_status=0
(cd "$links" && wine_start "$pkunzip_exe" -d out LINKS.ZIP >links.out 2>&1) || links_status=$?
(cd "$links" && wine_start "$pkunzip_exe" -o -d out SUB.ZIP >>links.out 2>&1) || sub_status=$?
if [ $links_status -eq 1 ] && [ $sub_status -eq 1 ] && [ "$(ls -A "$links/outside")" = target ] &&
  [ "$(cat "$links/outside/target")" = precious ] && [ -L "$links/out/sub" ] && [ -L "$links/out/file" ] &&
  [ "$(grep -c 'sub is a symbolic link, not followed' "$links/links.out")" -eq 2 ] &&
  grep -q 'file: skipped: exists, not overwritten' "$links/links.out"; then
  echo "links in the target folder are not followed"
else
  cat "$links/links.out" >&2
  failed+=("pkunzip.exe links in the target")
fi

# ---- rezip.exe: the atomic replace on Windows ------------------------------
# rezip.exe against the Linux rezip on the same archives (fixtures and
# archives made by Info-ZIP zip), in both modes and on a table of command
# lines: the same output, exit status and new archives byte for byte, which
# unzip -t and 7zz t accept; a read-only archive left as it is with the
# message; rezip.exe ended by
# TerminateProcess at pseudo-random moments (a fixed seed), leaving the old
# or the new archive; and veldor.exe's whole run with the real pkunzip.exe
# and rezip.exe through wine's cmd.exe, against the Linux run.
rezip_exe_checks() {
  local repo=$PWD fixtures=../shared/fixtures rwork="$PWD/build-windows/rezip-check"
  local wine_bin
  wine_bin=$(winepath -w "$PWD/build-windows/bin")
  if [ ! -d "$fixtures/commons-compress" ]; then
    echo "rezip.exe checks skipped: no fixtures in $fixtures"
    return 0
  fi
  echo "== rezip.exe against the Linux rezip"
  cmake --preset release >/dev/null
  cmake --build --preset release -j"$jobs" --target veldor pkunzip rezip >/dev/null
  rm -rf "$rwork" && mkdir -p "$rwork/inputs" "$rwork/text"
  cp "$fixtures"/commons-compress/*.zip "$fixtures"/commons-compress/*.ZIP \
    "$fixtures"/defacto2-server/PKZ110.ZIP "$fixtures"/defacto2-server/PKZ204EN.ZIP "$rwork/inputs/"
  cp README.md LICENSE man/*.1 "$rwork/text/"
  (cd "$rwork/text" && zip -q -0 ../inputs/zip-stored.zip ./* && zip -q -9 ../inputs/zip-deflated.zip ./* &&
    printf 'an archive comment\n' | zip -q -z ../inputs/zip-stored.zip)
  chmod u+w "$rwork/inputs"/*
  local mode side status changed
  for mode in implode implode,deflate; do
    for side in linux windows; do
      rm -rf "$rwork/$side" && cp -a "$rwork/inputs" "$rwork/$side"
    done
    status=0
    (cd "$rwork/linux" && "$repo/build/bin/rezip" -m "$mode" '*' >../linux.out 2>../linux.err) || status=$?
    local wstatus=0
    (cd "$rwork/windows" && wine_start "$repo/build-windows/bin/rezip.exe" -m "$mode" '*' \
      >../windows.out 2>../windows.err) || wstatus=$?
    drop_wine_noise "$rwork/windows.err"
    if ! cmp -s "$rwork/linux.out" "$rwork/windows.out" || ! cmp -s "$rwork/linux.err" "$rwork/windows.err" ||
      [ "$status" -ne "$wstatus" ]; then
      diff "$rwork/linux.out" "$rwork/windows.out" >&2 || true
      failed+=("rezip.exe -m $mode: output or status (Linux $status, Windows $wstatus)")
      continue
    fi
    changed=0
    for f in "$rwork/inputs"/*; do
      f=$(basename "$f")
      if ! cmp -s "$rwork/linux/$f" "$rwork/windows/$f"; then
        failed+=("rezip.exe -m $mode: $f differs from the Linux build's")
      elif ! cmp -s "$rwork/inputs/$f" "$rwork/windows/$f"; then
        changed=$((changed + 1))
        # unzip's warnings (status 1) count when the original drew them too.
        local was=0 now=0
        unzip -tqq "$rwork/inputs/$f" >/dev/null 2>&1 || was=$?
        unzip -tqq "$rwork/windows/$f" >/dev/null 2>&1 || now=$?
        if [ $now -gt 1 ] || [ $now -gt $was ] || ! 7zz t "$rwork/windows/$f" >/dev/null 2>&1; then
          failed+=("rezip.exe -m $mode: unzip -t or 7zz t refuses $f")
        fi
      fi
    done
    if [ -n "$(find "$rwork/windows" -name '*.tmp')" ]; then failed+=("rezip.exe -m $mode left a temporary file"); fi
    echo "rezip -m $mode: the same output, exit status $status and archives; $changed recompressed, accepted by unzip -t and 7zz t"
  done

  # The command line, word for word as on Linux: options, usage errors,
  # short names, names that match nothing, a dry run.
  local -a words
  local line lines=0
  while IFS= read -r line; do
    eval "words=($line)"
    for side in linux windows; do
      rm -rf "$rwork/$side" && cp -a "$rwork/inputs" "$rwork/$side"
    done
    status=0 wstatus=0
    (cd "$rwork/linux" && "$repo/build/bin/rezip" "${words[@]}" >../linux.out 2>../linux.err) || status=$?
    (cd "$rwork/windows" && wine_start "$repo/build-windows/bin/rezip.exe" "${words[@]}" \
      >../windows.out 2>../windows.err) || wstatus=$?
    drop_wine_noise "$rwork/windows.err"
    if ! cmp -s "$rwork/linux.out" "$rwork/windows.out" || ! cmp -s "$rwork/linux.err" "$rwork/windows.err" ||
      [ "$status" -ne "$wstatus" ] || ! diff -r "$rwork/linux" "$rwork/windows" >/dev/null; then
      failed+=("rezip.exe $line: not as on Linux (status $status and $wstatus)")
    fi
    lines=$((lines + 1))
  done <<'LINES'
-n -v '*'
-mdeflate -n 'BLA*'
BLA-ST~5
bla-stored.ZIP zip-stored
--dry-run deflate
-m bogus bla
-- -x
'NOPE*' bla
-h
--version
LINES
  echo "rezip.exe's command line: the Linux output, exit status and archives for $lines command lines"

  # A read-only archive: refused with the reason, not touched.
  rm -rf "$rwork/readonly" && mkdir "$rwork/readonly"
  cp "$rwork/inputs/bla-stored.zip" "$rwork/readonly/" && chmod a-w "$rwork/readonly/bla-stored.zip"
  status=0
  (cd "$rwork/readonly" && wine_start "$repo/build-windows/bin/rezip.exe" bla-stored.zip >../ro.out 2>../ro.err) ||
    status=$?
  drop_wine_noise "$rwork/ro.err"
  if [ "$status" -eq 1 ] && [ "$(cat "$rwork/ro.err")" = "rezip: bla-stored.zip: you may not write to it; left as it is" ] &&
    cmp -s "$rwork/inputs/bla-stored.zip" "$rwork/readonly/bla-stored.zip" &&
    [ "$(ls -A "$rwork/readonly")" = "bla-stored.zip" ]; then
    echo "a read-only archive is left as it is, with the reason"
  else
    failed+=("rezip.exe on a read-only archive (status $status: $(cat "$rwork/ro.err"))")
  fi

  # TerminateProcess at pseudo-random moments, 60 runs from a fixed seed.
  mkdir -p "$rwork/kill/in"
  python3 - "$rwork/kill/in" <<'PY'
import random, sys
r = random.Random(7)
words = ('the archive member of and a compressed data to is in that Implode window tree with for '
         'length distance code literal byte file disk old new').split()
for i in range(12):
    with open('%s/f%d.txt' % (sys.argv[1], i), 'w') as f:
        f.write(' '.join(r.choice(words) for _ in range((40000 + 9000 * i) // 5)))
PY
  (cd "$rwork/kill/in" && zip -q -0 ../orig.zip ./*.txt)
  if wine_start build-windows/tests/rezip_kill_check.exe build-windows/bin/rezip.exe "$rwork/kill/orig.zip" \
    "$rwork/kill/work" 60 20261224 && unzip -tqq "$rwork/kill/work/new.zip" >/dev/null &&
    unzip -tqq "$rwork/kill/orig.zip" >/dev/null && 7zz t "$rwork/kill/work/new.zip" >/dev/null; then
    echo "rezip.exe ended by TerminateProcess: always the old or the new archive"
  else
    failed+=("rezip.exe ended by TerminateProcess")
  fi

  # veldor.exe's whole run: wine's cmd.exe, pkunzip.exe lists, rezip.exe
  # recompresses. The screen must be the Linux run's byte for byte, the
  # archives the same, and no other command may run.
  rm -rf "$rwork/veldor" && mkdir -p "$rwork/veldor"
  mkdir "$rwork/veldor/base"
  cp "$fixtures"/commons-compress/*.zip "$fixtures"/commons-compress/*.ZIP \
    "$fixtures"/defacto2-server/PKZ110.ZIP "$fixtures"/defacto2-server/PKZ204EN.ZIP "$rwork/veldor/base/"
  cp "$fixtures/commons-compress/bla-stored.zip" "$rwork/veldor/base/a&b^c%d!e (1).zip"
  cp "$rwork/inputs/zip-stored.zip" "$rwork/veldor/base/x)&echo INJECTED&(.zip"
  chmod u+w "$rwork/veldor/base"/*
  cp -a "$rwork/veldor/base" "$rwork/veldor/linux" && cp -a "$rwork/veldor/base" "$rwork/veldor/windows"
  (cd "$rwork/veldor/linux" && PATH="$repo/build/bin:$PATH" COMSPEC=/bin/sh "$repo/build/bin/veldor" '*' \
    >../linux.out 2>../linux.err) || true
  (cd "$rwork/veldor/windows" && WINEPATH="$wine_bin" wine_start "$repo/build-windows/bin/veldor.exe" '*' \
    >../windows.out 2>../windows.err) || true
  # veldor.exe starts cmd.exe, pkunzip.exe and rezip.exe: a start that wine
  # failed (and veldor tried again) may leave wine's client errors here.
  drop_wine_noise "$rwork/veldor/windows.err"
  local same=1 recompressed=0 f
  cmp -s "$rwork/veldor/linux.out" "$rwork/veldor/windows.out" || same=0
  cmp -s "$rwork/veldor/linux.err" "$rwork/veldor/windows.err" || same=0
  [ "$(ls -A "$rwork/veldor/windows")" = "$(ls -A "$rwork/veldor/base")" ] || same=0
  grep -qx 'INJECTED *' <(tr -d '\r' <"$rwork/veldor/windows.out") && same=0
  for f in "$rwork/veldor/base"/*; do
    f=$(basename "$f")
    cmp -s "$rwork/veldor/linux/$f" "$rwork/veldor/windows/$f" || same=0
    cmp -s "$rwork/veldor/base/$f" "$rwork/veldor/windows/$f" || recompressed=$((recompressed + 1))
  done
  cmp -s "$rwork/veldor/base/a&b^c%d!e (1).zip" "$rwork/veldor/windows/a&b^c%d!e (1).zip" && same=0
  if [ $same -eq 1 ] && [ $recompressed -gt 0 ]; then
    echo "veldor.exe with pkunzip.exe and rezip.exe: the Linux screen; $recompressed archives recompressed, as on Linux"
  else
    diff "$rwork/veldor/linux.out" "$rwork/veldor/windows.out" >&2 || true
    diff "$rwork/veldor/linux.err" "$rwork/veldor/windows.err" >&2 || true
    failed+=("veldor.exe with rezip.exe")
  fi
}
rezip_exe_checks
# ---- end of the rezip.exe checks --------------------------------------------

if [ ${#failed[@]} -gt 0 ]; then
  for out in "${failed_outputs[@]}"; do
    echo "---- $(basename "$out" .log) under wine: its output"
    cat "$out"
  done
  echo "FAILED under wine: ${failed[*]}" >&2
  exit 1
fi
echo "all ${#tests[@]} Windows test programs passed under wine"
