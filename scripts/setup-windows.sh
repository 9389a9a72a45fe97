#!/usr/bin/env bash
# Installs the Debian packages that the Windows cross build and its test run under wine need,
# on top of scripts/setup-deps.sh (the Linux build: its client and the test fixtures run on the
# Linux side). Idempotent: does nothing (and touches no network) when all packages are present.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$ROOT/scripts/setup-deps.sh"

PACKAGES=(
  # the cross toolchain; the posix-threads variant gives std::thread and std::mutex
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev mingw-w64-tools
  # Debian's source packages of the dependencies (apt-get source) and their builds
  dpkg-dev perl make
  # running the Windows binaries
  wine64 wine
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "setup-windows: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
