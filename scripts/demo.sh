#!/usr/bin/env bash
# Builds the tools, makes a small demo folder of archives (demo/), and runs the
# whole job there: veldor lists the archives with our pkunzip, picks the ones
# without an imploded member, and has our rezip recompress them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target veldor pkunzip rezip >/dev/null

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
PATH="$root/build/bin:$PATH" rezip OLDDOCS >/dev/null
rm -rf src

echo "== demo/ before:"
PATH="$root/build/bin:$PATH" pkunzip -v '*' | tr -d '\r' | grep -E '^Searching|Implode|Deflate|Stored' || true
echo "== veldor '*':"
PATH="$root/build/bin:$PATH" veldor '*'
echo "== demo/ after:"
ls -l
echo "== pkunzip -t '*':"
PATH="$root/build/bin:$PATH" pkunzip -t '*' | grep -v '^  testing:'
