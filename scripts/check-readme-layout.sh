#!/usr/bin/env bash
# Checks that the README's layout table names every folder of the tree that
# holds tracked files: each top-level folder, and each folder of `ziplib/`
# and `veldor/` (the layers). Prints each missing folder and fails; silent
# when the table is complete. Usage: scripts/check-readme-layout.sh
set -euo pipefail
cd "$(dirname "$0")/.."
table=$(awk '/^## Layout/ {on = 1; next} /^## / {on = 0} on && /^\|/' README.md)
missing=0
while read -r folder; do
  # `folder/` in a row, or the row of a file right inside it.
  if ! grep -qF "\`$folder/" <<<"$table"; then
    echo "README.md's layout table does not name $folder/" >&2
    missing=1
  fi
done < <(git ls-files | awk -F/ '
  NF > 1 && $1 !~ /^\./ { print $1 }
  NF > 2 && ($1 == "ziplib" || $1 == "veldor") { print $1 "/" $2 }' | sort -u |
  grep -vxE 'ziplib|veldor')
exit $missing
