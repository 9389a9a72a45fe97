#!/usr/bin/env bash
# The engine's own test suite (test/ of the Debian source) run against the patched engine and
# compared with the same suite on the stock source. Called as `scripts/engine.sh test`.
#
# Both variants are built like the project's engine plus -Dbuild_tests=ON and run with ctest in
# a network namespace that has only loopback up. Results are cached per variant under
# $CACHE/engine-tests/<key>/ (the patched key covers the series), so a series that did not
# change is not built or run again. Fails when a test that passes on stock fails on the patched
# engine, unless engine-tests.expected beside the series names it with the patch and the reason.
#
#   scripts/engine.sh test            build and run what is not cached, then compare
#   scripts/engine.sh test --rerun    drop both cached results first
set -euo pipefail

# shellcheck source=engine.sh
source "$(dirname "${BASH_SOURCE[0]}")/engine.sh"

EXPECTED="$PATCHES/engine-tests.expected"
# Files the suite reads that Debian's source lacks, taken from the engine's upstream tag.
TEST_DATA="$PATCHES/engine-tests-data"
HOOKS_DIR="$ROOT/module/download/src/engine_ext"
RESULTS_ROOT="$CACHE/engine-tests"
# Bump when the way tests are built or run changes, so cached results are not reused.
RUNNER_VERSION=2
TEST_TIMEOUT=${ENGINE_TEST_TIMEOUT:-900}

test_options() {
  local o
  for o in "${CMAKE_OPTIONS[@]}"; do
    [[ $o == -Dbuild_tests=OFF ]] && o=-Dbuild_tests=ON
    echo "$o"
  done
}

variant_key() {
  local variant=$1
  {
    echo "engine-tests $RUNNER_VERSION $variant"
    if [[ $variant == patched ]]; then
      cache_key
      # the hooks' logic decides what the patched engine does
      cat "$HOOKS_DIR"/*.cpp "$HOOKS_DIR"/*.h
    else
      echo "$SRC_PKG $SRC_VERSION"
      cat "$PRISTINE/.debian-version"
      c++ --version | head -1
      cmake --version | head -1
    fi
    test_options
    (cd "$TEST_DATA" && sha256sum -- *)
  } | sha256sum | cut -c1-16
}

# Loopback only, with multicast on it for the UPnP test's discovery.
isolated() {
  unshare --net sh -c 'ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo &&
                       exec "$@"' sh "$@"
}

# The patched engine calls the project's hooks, which the program links beside it; for the
# tests they go into the engine's library.
add_hooks() {
  local src=$1
  cat >> "$src/CMakeLists.txt" <<EOF

# added for the engine test run: the hooks the patched engine calls, inside its library
file(GLOB rereridaze_hook_sources "$HOOKS_DIR/*.cpp")
add_library(rereridaze_engine_hooks OBJECT \${rereridaze_hook_sources})
target_include_directories(rereridaze_engine_hooks PRIVATE "$HOOKS_DIR"
  \$<TARGET_PROPERTY:torrent-rasterbar,INTERFACE_INCLUDE_DIRECTORIES>)
target_sources(torrent-rasterbar PRIVATE \$<TARGET_OBJECTS:rereridaze_engine_hooks>)
EOF
}

# Builds one variant's tests in a fixed work folder (ccache hits across series) and runs them.
run_variant() {
  local variant=$1 out=$2
  local work="$CACHE/work-tests-$variant"
  rm -rf "$work" "$out"
  mkdir -p "$work" "$out.tmp"
  cp -a "$PRISTINE" "$work/src"
  cp "$TEST_DATA"/*.torrent "$work/src/test/test_torrents/"
  if [[ $variant == patched ]]; then
    apply_series "$work/src"
    add_hooks "$work/src"
  fi
  local options=()
  mapfile -t options < <(test_options)
  local launcher=()
  if command -v ccache >/dev/null; then
    export CCACHE_DIR="$CACHE/ccache" CCACHE_BASEDIR="$work" CCACHE_MAXSIZE=$CCACHE_SIZE
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  local start=$SECONDS
  log "building the $variant engine's tests with $JOBS jobs"
  cmake -S "$work/src" -B "$work/build" "${options[@]}" "${launcher[@]}" >"$out.tmp/configure.log" 2>&1 \
    || { tail -50 "$out.tmp/configure.log"; exit 1; }
  if ! cmake --build "$work/build" -j "$JOBS" >"$out.tmp/build.log" 2>&1; then
    grep -B5 -A20 'error' "$out.tmp/build.log" | head -120 >&2
    log "the $variant engine's tests do not build (log: $out.tmp/build.log)"
    exit 1
  fi
  log "built in $((SECONDS - start)) s; running them in a loopback-only network namespace"
  start=$SECONDS
  # Exit status is read from the report, not from ctest.
  (cd "$work/build" && isolated ctest -j "$JOBS" --timeout "$TEST_TIMEOUT" \
      --output-junit "$out.tmp/first.xml" >"$out.tmp/ctest.log" 2>&1) || true
  results_from_junit "$out.tmp/first.xml" > "$out.tmp/first.txt"
  # Side by side some tests race for ports or time: a test that failed runs again alone, and
  # counts as failing only when it fails twice.
  local failed
  failed=$(awk '$2 != "pass" { print $1 }' "$out.tmp/first.txt")
  cp "$out.tmp/first.txt" "$out.tmp/results.txt"
  if [[ -n $failed ]]; then
    local regex
    regex="^($(paste -sd'|' <<< "$failed"))\$"
    (cd "$work/build" && isolated ctest -j 1 --timeout "$TEST_TIMEOUT" -R "$regex" \
        --output-junit "$out.tmp/again.xml" >"$out.tmp/ctest-again.log" 2>&1) || true
    results_from_junit "$out.tmp/again.xml" > "$out.tmp/again.txt"
    awk 'NR == FNR { again[$1] = $2; next } { print $1, ($1 in again ? again[$1] : $2) }' \
      "$out.tmp/again.txt" "$out.tmp/first.txt" > "$out.tmp/results.txt"
  fi
  # Keep the output of every test that still fails; the build folder goes.
  mkdir -p "$out.tmp/logs"
  local name
  for name in $(awk '$2 != "pass" { print $1 }' "$out.tmp/results.txt"); do
    output_from_junit "$out.tmp/again.xml" "$name" > "$out.tmp/logs/$name.log" 2>/dev/null \
      || output_from_junit "$out.tmp/first.xml" "$name" > "$out.tmp/logs/$name.log"
  done
  log "ran in $((SECONDS - start)) s"
  [[ -s "$out.tmp/results.txt" ]] || { log "no test results for $variant (see $out.tmp/ctest.log)"; exit 1; }
  mv "$out.tmp" "$out"
  touch "$out/.complete"
  rm -rf "$work"
}

# "name pass" or "name <ctest status>" per test of a ctest JUnit report
results_from_junit() {
  python3 - "$1" <<'PY'
import sys, xml.etree.ElementTree as ET
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    status = case.get("status", "")
    print(case.get("name"), "pass" if status == "run" else status or "fail")
PY
}

output_from_junit() {
  python3 - "$1" "$2" <<'PY'
import sys, xml.etree.ElementTree as ET
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("name") == sys.argv[2]:
        out = case.find("system-out")
        print((out.text or "") if out is not None else "")
        sys.exit(0)
sys.exit(1)
PY
}

variant_results() {
  local variant=$1
  local key out
  key=$(variant_key "$variant")
  out="$RESULTS_ROOT/$variant-$key"
  if [[ ! -f "$out/.complete" ]]; then
    mkdir -p "$RESULTS_ROOT"
    exec 8>"$RESULTS_ROOT/.lock-$variant"
    flock 8
    [[ -f "$out/.complete" ]] || run_variant "$variant" "$out"
    exec 8>&-
  else
    log "$variant results cached ($key)"
  fi
  echo "$out"
}

# Lines of engine-tests.expected: "changed TEST PATCH REASON..." or "environment TEST REASON...".
expected_field() {
  local kind=$1 name=$2
  [[ -f $EXPECTED ]] || return 1
  awk -v k="$kind" -v n="$name" '$1 == k && $2 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print; found = 1 }
                                 END { exit !found }' "$EXPECTED"
}

compare() {
  local stock=$1 patched=$2
  local -A stock_state=()
  local name state
  while read -r name state; do stock_state[$name]=$state; done < "$stock/results.txt"

  local regressions=() accepted=() environment=() fixed=() missing=()
  local total=0 passing=0
  while read -r name state; do
    total=$((total + 1))
    local before=${stock_state[$name]:-}
    [[ -z $before ]] && { missing+=("$name"); continue; }
    if [[ $state == pass ]]; then
      passing=$((passing + 1))
      [[ $before != pass ]] && fixed+=("$name")
      continue
    fi
    if [[ $before != pass ]]; then
      environment+=("$name")
    elif expected_field changed "$name" >/dev/null; then
      accepted+=("$name")
    else
      regressions+=("$name")
    fi
  done < "$patched/results.txt"

  echo "engine tests: $passing of $total pass on the patched engine ($(grep -c ' pass$' "$stock/results.txt") on stock)"
  for name in "${environment[@]}"; do
    local why
    why=$(expected_field environment "$name") || why="no reason recorded (see $stock/logs/$name.log)"
    echo "  environment (fails on stock too): $name: $why"
  done
  for name in "${accepted[@]}"; do
    echo "  changed on purpose: $name: $(expected_field changed "$name")"
  done
  for name in "${fixed[@]}"; do
    echo "  fails on stock, passes patched: $name"
  done
  for name in "${missing[@]}"; do
    echo "  not in the stock run: $name"
    regressions+=("$name")
  done
  # An expectation that no longer matches a failure is stale: say so, but it does not fail.
  if [[ -f $EXPECTED ]]; then
    while read -r kind name _; do
      [[ $kind == changed ]] || continue
      grep -q "^$name pass$" "$patched/results.txt" && echo "  stale expectation: $name passes on the patched engine"
    done < <(grep -v -e '^\s*#' -e '^\s*$' "$EXPECTED")
  fi
  if ((${#regressions[@]})); then
    for name in "${regressions[@]}"; do
      echo
      echo "===== REGRESSION: $name passes on stock, fails on the patched engine ($patched/logs/$name.log):"
      [[ -f "$patched/logs/$name.log" ]] && tail -n 80 "$patched/logs/$name.log"
    done
    echo
    echo "engine tests: ${#regressions[@]} regression(s): ${regressions[*]}"
    return 1
  fi
  echo "engine tests: no regression against stock"
}

main() {
  fetch
  if [[ ${1:-} == --rerun ]]; then
    rm -rf "$RESULTS_ROOT/stock-$(variant_key stock)" "$RESULTS_ROOT/patched-$(variant_key patched)"
  fi
  isolated true || { log "cannot create a network namespace (unshare --net, as root)"; exit 1; }
  local stock patched
  stock=$(variant_results stock)
  patched=$(variant_results patched)
  compare "$stock" "$patched"
}

main "$@"
