#!/usr/bin/env bash
# Sets up dependencies and the patched engine, then builds everything into build/.
#
#   scripts/build.sh             Linux build in build/, binaries in build/bin/
#   scripts/build.sh --windows   Windows cross build (mingw-w64) in build-windows/: rereridaze.exe,
#                                rereridaze-cli.exe and the test programs in build-windows/bin/
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
if [[ "${1:-}" == --windows ]]; then
  shift
  scripts/setup-windows.sh
  scripts/windeps.sh build
  scripts/engine.sh --windows build
  cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DRERERIDAZE_WINDEPS="$(scripts/windeps.sh prefix)" "$@" >/dev/null
  cmake --build build-windows -j "$(nproc)"
  exit 0
fi
scripts/setup-deps.sh
scripts/engine.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
