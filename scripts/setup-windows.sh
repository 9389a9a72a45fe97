#!/usr/bin/env bash
# Installs the Debian packages that the Windows cross build and its test run under wine need,
# on top of scripts/setup-deps.sh (the Linux build: its client and the test fixtures run on the
# Linux side). Idempotent: does nothing (and touches no network) when all packages are present.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PACKAGES=(
  # the cross toolchain; the posix-threads variant gives std::thread and std::mutex
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev mingw-w64-tools
  # Debian's source packages of the dependencies (apt-get source) and their builds
  dpkg-dev perl make
  # running the Windows binaries
  wine64 wine
  # the installer and the zip beside it (scripts/package.sh --windows)
  nsis zip
)

"$ROOT/scripts/setup-deps.sh" "${PACKAGES[@]}"
