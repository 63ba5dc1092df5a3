#!/usr/bin/env bash
# Builds the tools, makes a small demo folder of archives (demo/), and runs the
# whole job there: veldor lists the archives with our pkunzip, picks the ones
# without an imploded member, and has our rezip recompress them.
# Usage: scripts/demo.sh [PROGRAM_FOLDER]   (default: build the programs and
# use build/bin; a folder given, e.g. an installed bin/, is used as it is)
set -euo pipefail
programs=""
if [ $# -gt 0 ]; then programs=$(cd -- "$1" && pwd); fi
cd "$(dirname "$0")/.."
root=$PWD
# Only what the demo needs: the build's packages when it builds, and zip
# (no test tools, cross compiler or wine).
if [ -z "$programs" ]; then scripts/install-deps.sh build demo; else scripts/install-deps.sh demo; fi
if [ -z "$programs" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j"$(nproc)" --target veldor pkunzip rezip >/dev/null
  programs=$root/build/bin
fi
for program in veldor pkunzip rezip; do
  [ -x "$programs/$program" ] || { echo "demo: no $program in $programs" >&2; exit 1; }
done

rm -rf demo
mkdir -p demo/src
cd demo
# Some ordinary text and a binary to pack.
cp /usr/share/common-licenses/GPL-3 src/GPL3.TXT
cp /usr/share/common-licenses/Apache-2.0 src/APACHE.TXT
cp /usr/share/common-licenses/Artistic src/ARTISTIC.TXT
head -c 60000 /bin/ls > src/LS.BIN
# Three archives as a modern zipper writes them (Deflate, Stored, mixed)...
(cd src && zip -q -9 ../LICENSES.ZIP GPL3.TXT APACHE.TXT)
(cd src && zip -q -0 ../STORED.ZIP ARTISTIC.TXT)
(cd src && zip -q -9 ../tools.zip LS.BIN ARTISTIC.TXT)
# ...and one that is imploded already: made by our own rezip, so veldor skips it.
(cd src && zip -q -0 ../OLDDOCS.ZIP GPL3.TXT ARTISTIC.TXT)
PATH="$programs:$PATH" rezip OLDDOCS >/dev/null
rm -rf src

echo "== demo/ before:"
PATH="$programs:$PATH" pkunzip -v '*' | tr -d '\r' | grep -E '^Searching|Implode|Deflate|Stored' || true
echo "== veldor '*':"
PATH="$programs:$PATH" veldor '*'
echo "== demo/ after:"
ls -l
echo "== pkunzip -t '*':"
PATH="$programs:$PATH" pkunzip -t '*' | grep -v '^  testing:'
