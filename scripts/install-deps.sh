#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the package check and
# the benchmarks need, when any is missing. Runs as root (or through sudo when
# that is there).
set -euo pipefail
packages=(
  build-essential cmake pkg-config ninja-build
  libgtest-dev zlib1g-dev libbz2-dev liblzma-dev libzstd-dev
  clang libclang-rt-14-dev
  zip unzip 7zip advancecomp
  util-linux expect python3
  dpkg-dev file lintian man-db groff-base gzip
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
