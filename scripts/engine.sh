#!/usr/bin/env bash
# Builds the patched download engine (libtorrent-rasterbar from Debian's source package plus
# the project's patch series) and keeps it in a cache outside the clone.
#
#   scripts/engine.sh build     fetch, patch, build and install into the cache (no-op when cached)
#   scripts/engine.sh prefix    print the install prefix of the current patch series
#   scripts/engine.sh key       print the cache key
#   scripts/engine.sh edit      open the patched tree as a git repository (one commit per patch;
#                               RERERIDAZE_EDIT_DIR picks its folder)
#   scripts/engine.sh export    write the commits of the edit tree back as the patch series
#   scripts/engine.sh check-series [--no-compile]
#                               apply the series patch by patch to a fresh copy of the source,
#                               failing on any offset, fuzz or reject, and compile the sources
#                               each patch touches at its place
#   scripts/engine.sh test [--rerun]
#                               the engine's own test suite on the patched and the stock source,
#                               compared (scripts/engine-test.sh)
#   scripts/engine.sh --windows build|prefix|key
#                               the same engine cross-built for Windows (mingw-w64, the
#                               dependencies of scripts/windeps.sh), cached under engine-win/
#
# Cache root: $RERERIDAZE_CACHE, else ${XDG_CACHE_HOME:-~/.cache}/rereridaze.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PATCHES="$ROOT/module/download/src/engine_ext/patches"
CACHE="${RERERIDAZE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/rereridaze}"
SRC_PKG=libtorrent-rasterbar
SRC_VERSION=2.0.8
SRC_DIR="$CACHE/src"
PRISTINE="$SRC_DIR/$SRC_PKG-$SRC_VERSION"
# RERERIDAZE_EDIT_DIR lets two checkouts edit their series side by side.
EDIT_DIR="${RERERIDAZE_EDIT_DIR:-$CACHE/edit/$SRC_PKG-$SRC_VERSION}"
JOBS=${ENGINE_JOBS:-$(nproc)}
# room for the engine, the series check and the engine's test builds (stock and patched)
CCACHE_SIZE=5G

TARGET=linux
if [[ "${1:-}" == --windows ]]; then
  TARGET=windows
  shift
fi
ENGINE_DIR="$CACHE/engine"
WORK_DIR="$CACHE/work"
CXX_ID=c++

CMAKE_OPTIONS=(
  -G Ninja
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_CXX_STANDARD=17
  -DBUILD_SHARED_LIBS=OFF
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -Dlogging=ON
  -Ddeprecated-functions=ON
  -Dencryption=ON
  -Dpython-bindings=OFF
  -Dpython-egg-info=OFF
  -Dbuild_examples=OFF
  -Dbuild_tests=OFF
  -Dbuild_tools=OFF
)
if [[ $TARGET == windows ]]; then
  WINDEPS=$("$ROOT/scripts/windeps.sh" prefix)
  ENGINE_DIR="$CACHE/engine-win"
  WORK_DIR="$CACHE/work-win"
  CXX_ID=x86_64-w64-mingw32-g++-posix
  # Asio runs on I/O completion ports there; OpenSSL and Boost's headers come from the
  # cross-built dependencies, never from the host's /usr/include.
  CMAKE_OPTIONS+=(
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake"
    -DRERERIDAZE_WINDEPS="$WINDEPS"
    -DBoost_INCLUDE_DIR="$WINDEPS/boost-include"
    -DBoost_NO_BOOST_CMAKE=ON
    -DOPENSSL_ROOT_DIR="$WINDEPS"
    -DOPENSSL_USE_STATIC_LIBS=ON
  )
fi

log() { echo "engine: $*" >&2; }

series() {
  [[ -f "$PATCHES/series" ]] || return 0
  grep -v -e '^\s*#' -e '^\s*$' "$PATCHES/series"
}

cache_key() {
  {
    echo "$SRC_PKG $SRC_VERSION"
    [[ -f "$PRISTINE/.debian-version" ]] && cat "$PRISTINE/.debian-version"
    "$CXX_ID" --version | head -1
    cmake --version | head -1
    if [[ $TARGET == windows ]]; then
      echo "windows $(basename "$WINDEPS")"
      cat "$ROOT/cmake/mingw-w64-x86_64.cmake"
    fi
    # the clone's own path stays out: every clone shares one build
    printf '%s\n' "${CMAKE_OPTIONS[@]}" | sed "s|$ROOT/|<root>/|g"
    while read -r p; do
      echo "== $p"
      cat "$PATCHES/$p"
    done < <(series)
  } | sha256sum | cut -c1-16
}

# Adds deb-src entries mirroring the machine's own deb entries (no host name is written here).
ensure_deb_src() {
  if apt-cache showsrc "$SRC_PKG" 2>/dev/null | grep -q "^Version: $SRC_VERSION"; then
    return 0
  fi
  local out=/etc/apt/sources.list.d/rereridaze-deb-src.sources
  local SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  log "adding deb-src entries derived from the configured apt sources"
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ "$f" == "$out" ]] && continue
      sed -e 's/^Types:.*\bdeb\b.*$/Types: deb-src/' "$f"
      echo
    done
    if [[ -f /etc/apt/sources.list ]]; then
      # one-line format: turn "deb ..." into a deb822 stanza is overkill; keep the list format
      :
    fi
  } | $SUDO tee "$out" >/dev/null
  if [[ -f /etc/apt/sources.list ]] && grep -q '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | $SUDO tee /etc/apt/sources.list.d/rereridaze-deb-src.list >/dev/null
  fi
  $SUDO apt-get update -qq
}

fetch() {
  if [[ -f "$PRISTINE/.debian-version" ]]; then return 0; fi
  ensure_deb_src
  mkdir -p "$SRC_DIR"
  local tmp
  tmp=$(mktemp -d "$SRC_DIR/fetch.XXXXXX")
  log "fetching Debian's source of $SRC_PKG $SRC_VERSION"
  (cd "$tmp" && apt-get source -qq "$SRC_PKG" >/dev/null 2>&1) || {
    # apt's download sandbox user cannot write into root-only directories
    chmod 0777 "$tmp"
    (cd "$tmp" && apt-get source -qq "$SRC_PKG" >/dev/null)
  }
  local dsc
  dsc=$(ls "$tmp"/*.dsc)
  local version
  version=$(sed -n 's/^Version: //p' "$dsc")
  if [[ "$version" != "$SRC_VERSION"-* ]]; then
    log "unexpected source version $version (want $SRC_VERSION)"
    rm -rf "$tmp"
    exit 1
  fi
  local tree
  tree=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d -name "$SRC_PKG-*" | head -1)
  [[ -f "$tree/CMakeLists.txt" ]] || { log "source tree not found"; exit 1; }
  echo "$version" > "$tree/.debian-version"
  rm -rf "$PRISTINE"
  mv "$tree" "$PRISTINE"
  rm -rf "$tmp"
  log "source $version ready in $PRISTINE"
}

apply_series() {
  local dir=$1
  while read -r p; do
    patch -d "$dir" -p1 --batch --forward --quiet < "$PATCHES/$p" || { log "patch $p does not apply"; exit 1; }
  done < <(series)
}

prefix() {
  echo "$ENGINE_DIR/$(cache_key)"
}

build() {
  fetch
  local key prefix_dir work
  key=$(cache_key)
  prefix_dir="$ENGINE_DIR/$key"
  if [[ -f "$prefix_dir/.complete" ]]; then
    return 0
  fi
  if [[ $TARGET == windows ]]; then "$ROOT/scripts/windeps.sh" build; fi
  mkdir -p "$ENGINE_DIR"
  exec 9>"$ENGINE_DIR/.lock"
  flock 9
  if [[ -f "$prefix_dir/.complete" ]]; then return 0; fi
  # A fixed work path lets ccache reuse the objects of files a new series does not touch.
  work="$WORK_DIR"
  rm -rf "$work" "$prefix_dir"
  mkdir -p "$work"
  cp -a "$PRISTINE" "$work/src"
  apply_series "$work/src"
  log "building engine $key with $JOBS jobs"
  local start=$SECONDS
  local launcher=()
  if command -v ccache >/dev/null; then
    export CCACHE_DIR="$CACHE/ccache" CCACHE_BASEDIR="$work" CCACHE_MAXSIZE=$CCACHE_SIZE
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$work/src" -B "$work/build" "${CMAKE_OPTIONS[@]}" "${launcher[@]}" -DCMAKE_INSTALL_PREFIX="$prefix_dir" >"$work/configure.log" 2>&1 \
    || { tail -50 "$work/configure.log"; exit 1; }
  cmake --build "$work/build" -j "$JOBS" >"$work/build.log" 2>&1 || { grep -B5 -A20 'error' "$work/build.log" | head -120; exit 1; }
  cmake --install "$work/build" >/dev/null
  touch "$prefix_dir/.complete"
  log "engine built in $((SECONDS - start)) s"
  # keep only the newest few engines (several checkouts may each use their own series)
  ls -1dt "$ENGINE_DIR"/*/ 2>/dev/null | tail -n +9 | xargs -r rm -rf
  rm -rf "$work"
}

edit() {
  fetch
  if [[ -d "$EDIT_DIR/.git" ]]; then
    log "edit tree already exists: $EDIT_DIR (remove it to start over)"
    echo "$EDIT_DIR"
    return 0
  fi
  rm -rf "$EDIT_DIR"
  mkdir -p "$(dirname "$EDIT_DIR")"
  cp -a "$PRISTINE" "$EDIT_DIR"
  (
    cd "$EDIT_DIR"
    find . -mindepth 2 -name .git -prune -exec rm -rf {} +
    git init -q
    git add -A
    git -c user.name=engine -c user.email=engine@localhost commit -qm "pristine $SRC_PKG $(cat .debian-version)"
    git tag pristine
    while read -r p; do
      git -c user.name=engine -c user.email=engine@localhost am -q --keep-cr "$PATCHES/$p" \
        || { log "patch $p does not apply as a mail; applying it plainly";
             git am --abort 2>/dev/null || true
             patch -p1 --batch --quiet < "$PATCHES/$p"
             git add -A
             git -c user.name=engine -c user.email=engine@localhost commit -qm "${p%.patch}"; }
    done < <(series)
  )
  echo "$EDIT_DIR"
}

export_series() {
  [[ -d "$EDIT_DIR/.git" ]] || { log "no edit tree; run: $0 edit"; exit 1; }
  local tmp
  tmp=$(mktemp -d)
  (cd "$EDIT_DIR" && git format-patch -q --no-signature --zero-commit --no-numbered --no-stat -o "$tmp" pristine..HEAD)
  # the Nth commit keeps the Nth name of the current series; new commits are named after
  # their subject
  local old_names=()
  mapfile -t old_names < <(series)
  rm -f "$PATCHES"/*.patch
  : > "$PATCHES/series"
  local i=0
  for f in "$tmp"/*.patch; do
    local name
    name=${old_names[$i]:-$(basename "$f" | sed 's/^[0-9]*-//')}
    i=$((i + 1))
    # no dates: re-exporting an unchanged series keeps the cache key
    grep -v '^Date: ' "$f" > "$PATCHES/$name"
    echo "$name" >> "$PATCHES/series"
  done
  rm -rf "$tmp"
  log "exported $(wc -l < "$PATCHES/series") patches to $PATCHES"
}

# The engine sources a patch is compiled with at its place: the .cpp files it touches, and for
# each header it touches the .cpp file of the same name (torrent_status.hpp: torrent_status.cpp).
check_sources() {
  local patch=$1 commands=$2
  local f base
  while read -r f; do
    case "$f" in
      *.cpp) echo "$f" ;;
      include/*.hpp)
        base=$(basename "$f" .hpp)
        echo "src/$base.cpp" ;;
    esac
  done < <(sed -n -e 's|^+++ b/||p' "$patch" | cut -f1) \
    | sort -u | grep -Fx -f <(cut -f1 "$commands") || true
}

# Applies the series patch by patch to a fresh copy of the source and fails on a patch that
# needs an offset or fuzz or does not apply; then compiles, with the engine build's flags, the
# sources each patch touches as they are at that patch (check_sources).
check_series() {
  local compile=1
  [[ "${1:-}" == "--no-compile" ]] && compile=0
  fetch
  local start=$SECONDS
  mkdir -p "$CACHE"
  local dir
  dir=$(mktemp -d "$CACHE/check.XXXXXX")
  # shellcheck disable=SC2064
  trap "rm -rf '$dir'" EXIT
  cp -a "$PRISTINE" "$dir/src"
  # configured once, for the compile commands of every engine source
  cmake -S "$dir/src" -B "$dir/build" "${CMAKE_OPTIONS[@]}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    >"$dir/configure.log" 2>&1 || { tail -50 "$dir/configure.log"; exit 1; }
  # "<file relative to the source>\t<command with @SRC@ and @BUILD@ for the two trees>"
  python3 - "$dir" >"$dir/commands" <<'PY'
import json, sys
root = sys.argv[1]
for e in json.load(open(root + '/build/compile_commands.json')):
    f = e['file']
    if not f.startswith(root + '/src/') or not f.endswith('.cpp'):
        continue
    cmd = e['command'].replace(root + '/src', '@SRC@').replace(root + '/build', '@BUILD@')
    print(f[len(root) + 5:] + '\t' + cmd)
PY
  local ccache=""
  if command -v ccache >/dev/null; then
    # paths under the check directory are hashed relative to each compile's directory, so
    # a source that is the same at two places is compiled once, and once per state over runs
    export CCACHE_DIR="$CACHE/ccache" CCACHE_BASEDIR="$dir" CCACHE_MAXSIZE=$CCACHE_SIZE
    ccache=ccache
  fi
  mkdir -p "$dir/jobs"
  local i=0 p out rc n=0 f cmd obj
  local -a names=()
  mapfile -t names < <(series)
  for p in "${names[@]}"; do
    i=$((i + 1))
    rc=0
    out=$(patch -d "$dir/src" -p1 --forward --batch --no-backup-if-mismatch -r - < "$PATCHES/$p" 2>&1) || rc=$?
    # a clean patch only names the files it patches; anything else is an offset, fuzz,
    # a failed hunk or a patch that is already applied
    if [[ $rc -ne 0 ]] || grep -qv '^patching file ' <<<"$out"; then
      log "patch $i/${#names[@]} $p does not apply exactly:"
      grep -v '^patching file ' <<<"$out" >&2 || true
      exit 1
    fi
    # this patch's tree: a hard-linked copy (patch replaces the files it changes)
    mkdir -p "$dir/at/$i/build"
    cp -al "$dir/src" "$dir/at/$i/src"
    while read -r f; do
      n=$((n + 1))
      cmd=$(awk -F '\t' -v f="$f" '$1 == f { sub(/^[^\t]*\t/, ""); print; exit }' "$dir/commands")
      cmd=${cmd//@SRC@/$dir/at/$i/src}
      cmd=${cmd//@BUILD@/$dir/at/$i/build}
      obj=$(sed -n 's/.* -o \([^ ]*\) .*/\1/p' <<<"$cmd")
      {
        echo "cd '$dir/at/$i/build' && mkdir -p '$(dirname "$obj")'"
        echo "if ! $ccache $cmd >'$dir/jobs/$n.log' 2>&1; then"
        echo "  echo 'engine: patch $i/${#names[@]} $p: $f does not compile at its place:' >&2"
        echo "  grep -m 20 -A 5 'error' '$dir/jobs/$n.log' >&2"
        echo "  exit 1"
        echo "fi"
      } > "$dir/jobs/$n.sh"
      echo "$dir/jobs/$n.sh" >> "$dir/jobs/list"
    done < <(check_sources "$PATCHES/$p" "$dir/commands")
  done
  if [[ $compile -eq 0 ]]; then
    log "series applies exactly ($i patches); not compiled"
    return 0
  fi
  log "series applies exactly ($i patches); compiling $n sources at their places with $JOBS jobs"
  [[ $n -eq 0 ]] || xargs -P "$JOBS" -n 1 bash < "$dir/jobs/list" \
    || { log "series check failed"; exit 1; }
  log "series check passed in $((SECONDS - start)) s"
}

# engine-test.sh sources this file for its functions
[[ ${BASH_SOURCE[0]} == "$0" ]] || return 0

case "${1:-build}" in
  build) build ;;
  prefix) fetch; prefix ;;
  key) fetch; cache_key ;;
  edit) edit ;;
  export) export_series ;;
  fetch) fetch ;;
  check-series) check_series "${2:-}" ;;
  test) shift; exec "$ROOT/scripts/engine-test.sh" "$@" ;;
  *) echo "usage: $0 build|prefix|key|edit|export|fetch|check-series|test" >&2; exit 2 ;;
esac
