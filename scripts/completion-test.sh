#!/usr/bin/env bash
# Checks the bash completion of veldor, pkunzip and rezip with bash itself:
# the script (completion/veldor-tools.bash, or the one given, such as an
# installed copy) is sourced in a clean bash, each program's function is
# found through `complete -p`, and COMP_WORDS/COMP_CWORD drive it in a
# folder of archives, folders and other files. Prints each failing case and
# fails; silent otherwise.
# Usage: scripts/completion-test.sh [COMPLETION_FILE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
script=$(cd "$(dirname "${1:-$root/completion/veldor-tools.bash}")" && pwd)/$(basename "${1:-veldor-tools.bash}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir sub 'my dir' .hidden
touch -- a.zip B.ZIP c.Zip notes.txt 'two words.zip' sub/inner.zip sub/.h.zip -dash.zip

env -i HOME="$work" PATH=/usr/bin:/bin bash --norc --noprofile -s "$script" <<'BASH'
set -u
source "$1"
failures=0
# complete WORD... ; the last word is the one being completed. Prints the
# candidates sorted, one per line.
candidates() {
  local program=$1 registered function
  registered=$(complete -p "$program") || { echo "no completion for $program"; return; }
  function=${registered##*-F }
  function=${function%% *}
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$function" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort -u | sed '/^$/d'
}
expect() {
  local want=$1
  shift
  local got
  got=$(candidates "$@" | tr '\n' ' ')
  if [ "$got" != "$want" ]; then
    echo "FAIL: $* -> [$got], expected [$want]"
    failures=$((failures + 1))
  fi
}
archives="-dash.zip B.ZIP a.zip c.Zip my dir sub two words.zip "
for p in veldor pkunzip rezip; do
  registered=$(complete -p $p) || { echo "FAIL: complete -p $p"; failures=$((failures + 1)); }
  case $registered in *"-o filenames"*) ;; *) echo "FAIL: $p does not complete file names: $registered"; failures=$((failures + 1)) ;; esac
done
# ARCHIVE: *.zip in any case and folders, nothing else; hidden ones only
# when asked for.
expect "$archives" veldor ''
expect "$archives" pkunzip ''
expect "$archives" rezip ''
expect "a.zip " rezip a
expect "sub/inner.zip " pkunzip -t sub/
expect ".hidden " veldor .h
expect "sub/.h.zip " rezip sub/.
# Options.
expect "-- --help --version -1 -c -d -f -h -i -j -l -n -o -q -s -t -u -v -x -z " pkunzip -
expect "--help " pkunzip --he
expect "-- --drop-attributes --help --implode-containers --version -9 -h -m -n -q -v " rezip -
expect "--drop-attributes " rezip --dr
# After -d a folder; after -s, -i and -x nothing.
expect "my dir sub " pkunzip -d ''
expect "" pkunzip -s ''
expect "" pkunzip -i ''
expect "" pkunzip -x ''
# Method names, in a comma list too, joined to -m or not.
expect "deflate implode " rezip -m ''
expect "deflate " rezip -m d
expect "implode,deflate " rezip -m implode,d
expect "-mimplode " rezip -mimp
expect "-mdeflate,implode " rezip -mdeflate,i
# After --, names only: an archive that begins with -.
expect "-dash.zip " rezip -- -
expect "-dash.zip " pkunzip -- -d
exit $((failures > 0))
BASH
