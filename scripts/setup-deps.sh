#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Idempotent: does nothing (and touches no network) when all packages are present.
# Extra package names on the command line are installed the same way (scripts/setup-windows.sh).
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git dpkg-dev ccache
  # engine and program dependencies
  libboost-dev libboost-system-dev libssl-dev
  libprotobuf-dev protobuf-compiler
  libcurl4-openssl-dev libpugixml-dev nlohmann-json3-dev
  # manual pages; the Debian package (dpkg-dev above for it and the hardening flags) and its check
  help2man lintian
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  aria2 transmission-cli opentracker nginx-light mktorrent python3 procps
  # anchors for benchmarks: the stock engine (same 2.0.8) and curl
  python3-libtorrent curl
  # sanitizer builds and fuzzing (scripts/test.sh --sanitize/--tsan, scripts/fuzz.sh); the
  # fuzz targets run in a network namespace of their own
  clang-14 libclang-rt-14-dev llvm-14 iproute2 util-linux
)
PACKAGES+=("$@")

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
echo "setup-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
