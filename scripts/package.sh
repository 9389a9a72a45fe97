#!/usr/bin/env bash
# Builds the Debian package of rereridaze and rereridaze-cli into build/packages/.
#   scripts/package.sh           build the package (configures and builds build/ when needed)
#   scripts/package.sh --check   ... then check it: lintian finds no error and no warning;
#                                unpacked into a scratch root, both programs answer --version
#                                with the package's version, the manual pages and the copyright
#                                file are there, and apt can resolve its dependencies.
#   scripts/package.sh --windows the Windows installer (NSIS, scripts/windows/installer.nsi) and a
#                                zip of the same files, into build-windows/packages/ (configures
#                                and builds build-windows/ when needed); the Windows suite
#                                installs, runs and uninstalls it under wine.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${RERERIDAZE_BUILD_DIR:-$ROOT/build}
check=0
windows=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  --windows) windows=1 ;;
  *) echo "usage: scripts/package.sh [--check | --windows]" >&2; exit 2 ;;
esac

cd "$ROOT"
if ((windows)); then
  WBUILD=${RERERIDAZE_WINDOWS_BUILD_DIR:-$ROOT/build-windows}
  scripts/setup-windows.sh
  if [[ ! -f $WBUILD/CMakeCache.txt ]]; then
    scripts/windeps.sh build
    scripts/engine.sh --windows build
    cmake -S . -B "$WBUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
      -DRERERIDAZE_WINDEPS="$(scripts/windeps.sh prefix)" >/dev/null
  fi
  cmake --build "$WBUILD" -j "$(nproc)" --target rereridaze rereridaze-cli
  version=$(sed -n 's/^project(rereridaze VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  [[ -n $version ]] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }
  out=$WBUILD/packages
  stage=$out/rereridaze-$version
  rm -rf "$stage" "$out"/rereridaze-*-setup.exe "$out"/rereridaze-*-win64.zip
  mkdir -p "$stage"
  # Both programs link everything but Windows' own DLLs statically: they are all it takes.
  for prog in rereridaze rereridaze-cli; do
    x86_64-w64-mingw32-strip -o "$stage/$prog.exe" "$WBUILD/bin/$prog.exe"
  done
  # the notices, with Windows line ends
  sed 's/$/\r/' LICENSE >"$stage/LICENSE.txt"
  sed 's/$/\r/' cmake/debian/copyright >"$stage/copyright.txt"
  setup=$out/rereridaze-$version-setup.exe
  makensis -V2 -DVERSION="$version" -DBIN_DIR="$stage" -DDOC_DIR="$stage" -DOUT_FILE="$setup" \
    scripts/windows/installer.nsi >"$out/makensis.log" 2>&1 || { cat "$out/makensis.log" >&2; exit 1; }
  zip_file=$out/rereridaze-$version-win64.zip
  (cd "$out" && zip -q -r -X "$zip_file" "rereridaze-$version")
  echo "$setup"
  echo "$zip_file"
  exit 0
fi
if [[ ! -f $BUILD/CMakeCache.txt ]]; then
  scripts/setup-deps.sh
  scripts/engine.sh build
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# Only what the package holds, not the tests.
cmake --build "$BUILD" -j "$(nproc)" --target rereridaze rereridaze-cli manpages package_docs
rm -f "$BUILD"/packages/rereridaze_*.deb
(cd "$BUILD" && cpack -G DEB >"$BUILD/packages.log" 2>&1) || { cat "$BUILD/packages.log" >&2; exit 1; }
debs=("$BUILD"/packages/rereridaze_*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
  echo "package: no package built" >&2
  exit 1
fi
deb=${debs[0]}
echo "$deb"
((check)) || exit 0

fail() { echo "package check: $*" >&2; exit 1; }
command -v lintian >/dev/null || fail "lintian is missing (scripts/setup-deps.sh installs it)"
# Informational tags are shown too; an error or a warning fails the check.
lintian --fail-on error,warning --display-info "$deb" ||
  fail "lintian reports errors or warnings on $(basename "$deb")"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch"
version=$(dpkg-deb -f "$deb" Version)
for prog in rereridaze rereridaze-cli; do
  bin=$scratch/usr/bin/$prog
  [[ -x $bin ]] || fail "$prog is not in /usr/bin"
  first=$("$bin" --version | head -n 1) || fail "$prog --version failed"
  [[ $first == "$prog $version" ]] || fail "$prog --version says '$first', package is $version"
  if ldd "$bin" | grep -q "not found"; then fail "$prog needs a library that is missing"; fi
  page=$scratch/usr/share/man/man1/$prog.1.gz
  [[ -s $page ]] || fail "no manual page $prog(1)"
  zcat "$page" | grep -q "^\.TH \"\?${prog^^}" || fail "$prog.1.gz is not a manual page"
done
doc=$scratch/usr/share/doc/rereridaze
grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
  "$doc/copyright" 2>/dev/null || fail "no machine-readable copyright file"
zcat "$doc/changelog.gz" 2>/dev/null | head -n 1 | grep -q "^rereridaze ($version)" ||
  fail "the changelog's first entry is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* ]] || fail "Depends lacks the shared libraries: '$depends'"
# The installation a user would make, resolved but not carried out.
apt-get install --simulate --no-install-recommends "$deb" >"$scratch/apt.log" 2>&1 ||
  { cat "$scratch/apt.log" >&2; fail "apt cannot install $deb"; }
echo "package check: $(basename "$deb") is lintian-clean, unpacks and answers --version; depends on: $depends"
