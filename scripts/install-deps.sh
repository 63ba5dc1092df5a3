#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the package check and
# the benchmarks need, when any is missing. Runs as root (or through sudo when
# that is there).
# Usage: scripts/install-deps.sh [SET...]   (default: every set)
#   build    compiling the programs
#   demo     what scripts/demo.sh runs beside the programs
#   tests    the tests, fuzzing and the benchmarks, and the package check
#   windows  the Windows cross-build and wine for its tests
set -euo pipefail
# libssl-dev: WinZip AES on Linux (OpenSSL's libcrypto); python3-cryptography:
# the tests' own AES archives; libgnutls30: what wine's bcrypt.dll, the
# Windows build's AES, runs on.
declare -A sets=(
  [build]="build-essential cmake pkg-config ninja-build
    zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libzopfli-dev libssl-dev"
  [demo]="zip base-files"
  [tests]="libgtest-dev clang clang-format libclang-rt-14-dev
    zip unzip 7zip advancecomp bash-completion
    util-linux expect python3 python3-cryptography acl attr
    dpkg-dev file lintian man-db groff-base gzip"
  [windows]="g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64 libgnutls30"
)
chosen=("$@")
[ ${#chosen[@]} -gt 0 ] || chosen=(build demo tests windows)
packages=()
for set in "${chosen[@]}"; do
  [ -n "${sets[$set]+x}" ] || { echo "install-deps.sh: no set $set (build, demo, tests, windows)" >&2; exit 2; }
  read -r -a words <<<"$(echo ${sets[$set]})"
  packages+=("${words[@]}")
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The Windows build compiles bzip2, xz and zstd from their Debian source
# packages (scripts/windows-deps.sh runs apt-get source), which needs a
# deb-src entry beside the machine's deb entries.
deb_src=/etc/apt/sources.list.d/tools-deb-src.sources
need_src=0
[[ " ${chosen[*]} " == *" windows "* ]] &&
  ! grep -Eqs '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/* && need_src=1
[ ${#missing[@]} -eq 0 ] && [ $need_src -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ $need_src -eq 1 ]; then
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "adding Debian source entries for $codename: $deb_src"
  $sudo tee "$deb_src" >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
fi
$sudo apt-get update -qq
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
