#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and runs the whole test suite.
#
#   scripts/test.sh [CTEST-ARGS...]             normal build in build/ (what CI runs first)
#   scripts/test.sh --sanitize [CTEST-ARGS...]  AddressSanitizer and UndefinedBehaviorSanitizer:
#                                               the whole suite from build-asan/
#   scripts/test.sh --tsan [CTEST-ARGS...]      ThreadSanitizer: the tests of threaded code from
#                                               build-tsan/
#   scripts/test.sh --windows [CTEST-ARGS...]   the Windows cross build (build-windows/), every test
#                                               program under wine in a fresh, headless wine
#                                               prefix (wine's null display driver), the Linux
#                                               process and end-to-end tests against the Windows
#                                               daemon, and the installer
#
# Sanitizer builds use clang and link the same cached engine (not instrumented). A report from
# any process (a test, or a daemon a test started) fails the run; reports are kept in
# <build>/sanitizer-logs/. Suppressions, each with its reason: scripts/sanitizers/.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

# Test files carry Chinese and accented names; the engine and wine convert names through the
# locale's character set.
export LC_ALL=C.UTF-8

mode=normal
case "${1:-}" in
  --sanitize) mode=asan; shift ;;
  --tsan) mode=tsan; shift ;;
  --windows) mode=windows; shift ;;
esac

if [[ $mode == windows ]]; then
  # The Linux client, which one test drives the Windows daemon with, and the Linux process and
  # end-to-end tests, which drive it with their servers and peers on the Linux side.
  scripts/setup-deps.sh
  scripts/engine.sh build
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)" --target rereridaze-cli rereridaze_tests
  scripts/build.sh --windows -DRERERIDAZE_LINUX_CLI="$ROOT/build/bin/rereridaze-cli" \
    -DRERERIDAZE_LINUX_TESTS="$ROOT/build/bin/rereridaze_tests"
  # the installer, which one test installs, runs and uninstalls
  scripts/package.sh --windows >/dev/null
  WINEPREFIX=$(mktemp -d /tmp/rrz-wine.XXXXXX)
  export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # the prefix and its server go with the run
  trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
  wine wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  # the prefix is complete (and the display setting stored) once its first server has ended
  wineserver -w
  # One server for the whole run: a server that ends when its last program has ended resets a
  # program that connects in that instant ("wine client error:0: recvmsg: Connection reset by
  # peer"), and the tests start and end hundreds of programs.
  wineserver -p
  # Its services start now, on no test's output: they live as long as the server, and ctest waits
  # for every holder of a test's output to close it.
  wine wineboot </dev/null >/dev/null 2>&1
  rc=0
  (cd build-windows && ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@") || rc=$?
  exit $rc
fi

if [[ $mode == normal ]]; then
  scripts/build.sh
  scripts/package.sh --check  # the Debian package builds, unpacks and answers --version
  cd build
  exec ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@"
fi

scripts/setup-deps.sh
scripts/engine.sh build
SUPP="$ROOT/scripts/sanitizers"
if [[ $mode == asan ]]; then
  BUILD=build-asan
  SANITIZE=address,undefined
  TARGETS=()
  LABELS=()
else
  BUILD=build-tsan
  SANITIZE=thread
  # The binaries whose tests run code on several threads: common library (threads, events,
  # server), control service and server, engine wrapper, seed store, statistics worker. The
  # process tests in rereridaze_tests start the daemon and the client, built alike.
  TARGETS=(common_tests crash_probe rereridaze_tests rereridaze rereridaze-cli engine_tests
           seeds_store_tests stat_tests)
  LABELS=(-L '^(common_tests|rereridaze_tests|engine_tests|seeds_store_tests|stat_tests)$')
fi
LOGS="$ROOT/$BUILD/sanitizer-logs"

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DRERERIDAZE_SANITIZE="$SANITIZE" >/dev/null

if [[ $mode == asan ]]; then
  export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14
  export ASAN_OPTIONS="log_path=$LOGS/asan:detect_leaks=1:strict_init_order=1:check_initialization_order=1:detect_stack_use_after_return=1"
  export LSAN_OPTIONS="suppressions=$SUPP/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="log_path=$LOGS/ubsan:print_stacktrace=1:halt_on_error=1:suppressions=$SUPP/ubsan.supp"
else
  export TSAN_OPTIONS="log_path=$LOGS/tsan:halt_on_error=0:second_deadlock_stack=1:history_size=4:external_symbolizer_path=/usr/bin/llvm-symbolizer-14:suppressions=$SUPP/tsan.supp"
fi

# Test discovery runs the test binaries at build time, so the logs folder exists before.
rm -rf "$LOGS"
mkdir -p "$LOGS"
cmake --build "$BUILD" -j "$(nproc)" ${TARGETS[@]:+--target "${TARGETS[@]}"}

rc=0
(cd "$BUILD" && ctest --output-on-failure -j "$(nproc)" --timeout 900 "${LABELS[@]}" "$@") || rc=$?

reports=$(find "$LOGS" -type f | sort)
if [[ -n $reports ]]; then
  echo "sanitizer reports (kept in $LOGS):" >&2
  for f in $reports; do
    echo "===== $f" >&2
    cat "$f" >&2
  done
  rc=1
fi
exit $rc
