#!/usr/bin/env bash
# Cross-builds the Windows dependencies from Debian's own source packages (apt-get source) with
# the mingw-w64 toolchain and keeps them in a cache outside the clone, like scripts/engine.sh:
# OpenSSL 3, protobuf-lite, libcurl (Schannel), pugixml and GoogleTest as static libraries.
# Boost and nlohmann-json are headers only: the host's copies are linked into include
# directories of their own, so the host's /usr/include never enters the cross build.
#
#   scripts/windeps.sh build     fetch and build into the cache (no-op when cached)
#   scripts/windeps.sh prefix    print the install prefix
#   scripts/windeps.sh key       print the cache key
#
# Cache: $RERERIDAZE_CACHE (else ${XDG_CACHE_HOME:-~/.cache}/rereridaze)/windeps/<key>/; the
# key covers the source versions, the compiler, CMake, the toolchain file and the build functions
# below (which hold every option).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CACHE="${RERERIDAZE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/rereridaze}"
TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64.cmake"
TRIPLE=x86_64-w64-mingw32
SRC_DIR="$CACHE/windeps-src"
JOBS=${ENGINE_JOBS:-$(nproc)}
PACKAGES=(openssl protobuf curl pugixml googletest)

log() { echo "windeps: $*" >&2; }

source_version() {
  cat "$SRC_DIR/$1/.debian-version"
}

cache_key() {
  {
    for p in "${PACKAGES[@]}"; do echo "$p $(source_version "$p")"; done
    $TRIPLE-g++-posix --version | head -1
    $TRIPLE-gcc-posix --version | head -1
    cmake --version | head -1
    cat "$TOOLCHAIN"
    declare -f cmake_dep link_headers $(printf 'build_%s ' "${PACKAGES[@]}")
    # the header-only dependencies come from the host
    dpkg-query -W -f='${Package} ${Version}\n' libboost-dev nlohmann-json3-dev 2>/dev/null
  } | sha256sum | cut -c1-16
}

fetch_one() {
  local pkg=$1
  [[ -f "$SRC_DIR/$pkg/.debian-version" ]] && return 0
  "$ROOT/scripts/engine.sh" fetch >/dev/null # adds the deb-src entries once
  mkdir -p "$SRC_DIR"
  local tmp
  tmp=$(mktemp -d "$SRC_DIR/fetch.XXXXXX")
  chmod 0777 "$tmp" # apt's download sandbox user writes here
  log "fetching Debian's source of $pkg"
  # newest first; a mirror may list a version whose files it no longer (or not yet) holds
  local v ok=0
  for v in $(apt-cache showsrc "$pkg" | sed -n 's/^Version: //p' | sort -rV); do
    if (cd "$tmp" && apt-get source -qq "$pkg=$v" >/dev/null 2>&1); then ok=1; break; fi
    rm -rf "${tmp:?}"/*
  done
  ((ok)) || { log "apt-get source $pkg failed"; exit 1; }
  local dsc tree
  dsc=$(ls "$tmp"/*.dsc | head -1)
  tree=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -1)
  [[ -d "$tree" ]] || { log "source tree of $pkg not found"; exit 1; }
  sed -n 's/^Version: //p' "$dsc" > "$tree/.debian-version"
  rm -rf "${SRC_DIR:?}/$pkg"
  mv "$tree" "$SRC_DIR/$pkg"
  rm -rf "$tmp"
}

cmake_dep() {
  local name=$1 src=$2
  shift 2
  local b="$WORK/$name"
  cmake -S "$src" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DRERERIDAZE_WINDEPS="$PREFIX" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
    "$@" >"$b.configure.log" 2>&1 || { tail -n 40 "$b.configure.log"; exit 1; }
}

build_openssl() {
  local src="$WORK/openssl"
  cp -a "$SRC_DIR/openssl" "$src"
  (
    cd "$src"
    ./Configure mingw64 no-shared no-tests --prefix="$PREFIX" --libdir=lib \
      --openssldir="$PREFIX/ssl" CC=$TRIPLE-gcc-posix AR=$TRIPLE-ar RANLIB=$TRIPLE-ranlib \
      RC=$TRIPLE-windres >"$WORK/openssl.configure.log" 2>&1
    make -j "$JOBS" build_libs >"$WORK/openssl.build.log" 2>&1
    make install_dev >"$WORK/openssl.install.log" 2>&1
  ) || { tail -n 40 "$WORK"/openssl.*.log; exit 1; }
}

build_protobuf() {
  # The lite runtime only: the host's protoc (the same 3.21 release) generates the code.
  cmake_dep protobuf "$SRC_DIR/protobuf" -Dprotobuf_BUILD_TESTS=OFF \
    -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_LIBPROTOC=OFF -Dprotobuf_WITH_ZLIB=OFF \
    -Dprotobuf_INSTALL=OFF
  cmake --build "$WORK/protobuf" -j "$JOBS" --target libprotobuf-lite >"$WORK/protobuf.build.log" 2>&1 \
    || { grep -B5 -A20 'error' "$WORK/protobuf.build.log" | head -80; exit 1; }
  install -D -m 0644 "$WORK/protobuf/libprotobuf-lite.a" "$PREFIX/lib/libprotobuf-lite.a"
  (cd "$SRC_DIR/protobuf/src" && find google -name '*.h' -o -name '*.inc' | while read -r h; do
    install -D -m 0644 "$h" "$PREFIX/include/$h"; done)
}

build_curl() {
  # Schannel: TLS and its certificate store from Windows itself.
  cmake_dep curl "$SRC_DIR/curl" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_DISABLE_LDAP=ON -DHTTP_ONLY=ON
  cmake --build "$WORK/curl" -j "$JOBS" >"$WORK/curl.build.log" 2>&1 \
    || { grep -B5 -A20 'error' "$WORK/curl.build.log" | head -80; exit 1; }
  cmake --install "$WORK/curl" >/dev/null
}

build_pugixml() {
  cmake_dep pugixml "$SRC_DIR/pugixml" -DPUGIXML_BUILD_TESTS=OFF
  cmake --build "$WORK/pugixml" -j "$JOBS" >"$WORK/pugixml.build.log" 2>&1 \
    || { tail -n 40 "$WORK/pugixml.build.log"; exit 1; }
  cmake --install "$WORK/pugixml" >/dev/null
}

build_googletest() {
  cmake_dep googletest "$SRC_DIR/googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake --build "$WORK/googletest" -j "$JOBS" >"$WORK/googletest.build.log" 2>&1 \
    || { tail -n 40 "$WORK/googletest.build.log"; exit 1; }
  cmake --install "$WORK/googletest" >/dev/null
}

link_headers() {
  mkdir -p "$PREFIX/boost-include" "$PREFIX/json-include"
  ln -sfn /usr/include/boost "$PREFIX/boost-include/boost"
  ln -sfn /usr/include/nlohmann "$PREFIX/json-include/nlohmann"
}

prefix() {
  echo "$CACHE/windeps/$(cache_key)"
}

build() {
  for p in "${PACKAGES[@]}"; do fetch_one "$p"; done
  PREFIX=$(prefix)
  [[ -f "$PREFIX/.complete" ]] && return 0
  mkdir -p "$CACHE/windeps"
  exec 8>"$CACHE/windeps/.lock"
  flock 8
  [[ -f "$PREFIX/.complete" ]] && return 0
  WORK="$CACHE/windeps-work"
  rm -rf "$WORK" "$PREFIX"
  mkdir -p "$WORK" "$PREFIX"
  local total=$SECONDS
  for p in "${PACKAGES[@]}"; do
    local start=$SECONDS
    log "building $p $(source_version "$p")"
    "build_$p"
    log "$p built in $((SECONDS - start)) s"
  done
  link_headers
  touch "$PREFIX/.complete"
  log "dependencies built in $((SECONDS - total)) s into $PREFIX"
  ls -1dt "$CACHE/windeps"/*/ 2>/dev/null | tail -n +4 | xargs -r rm -rf
  rm -rf "$WORK"
}

case "${1:-build}" in
  build) build ;;
  prefix) for p in "${PACKAGES[@]}"; do fetch_one "$p"; done; prefix ;;
  key) for p in "${PACKAGES[@]}"; do fetch_one "$p"; done; cache_key ;;
  *) echo "usage: $0 build|prefix|key" >&2; exit 2 ;;
esac
