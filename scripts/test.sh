#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and runs the whole test suite.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
scripts/build.sh
scripts/package.sh --check  # the Debian package builds, unpacks and answers --version
cd build
ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@"
