#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) into build-fuzz/ and runs each for SECONDS (default 60),
# starting from its seed inputs in fuzz/corpus/<target>/. Exits non-zero, naming the crashing
# input, when a target fails.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 300, scripts/fuzz.sh 30 framing
#   scripts/fuzz.sh --corpus                  rewrites fuzz/corpus/ with the program's encoders
#
# Each target runs in a network namespace of its own with loopback only (the service targets
# drive a real engine session), its scratch files in memory. Inputs it finds are kept in
# build-fuzz/fuzz-work/<target>/corpus/, crashes in build-fuzz/fuzz-work/<target>/.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
BUILD=build-fuzz

scripts/setup-deps.sh
scripts/engine.sh build
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DRERERIDAZE_SANITIZE=address,undefined -DRERERIDAZE_FUZZ=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target fuzzers

SUPP="$ROOT/scripts/sanitizers"
export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14
export ASAN_OPTIONS="detect_leaks=1:strict_init_order=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$SUPP/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$SUPP/ubsan.supp"

scratch_base=/dev/shm
[[ -d $scratch_base && -w $scratch_base ]] || scratch_base=/tmp
export RERERIDAZE_FUZZ_SCRATCH
RERERIDAZE_FUZZ_SCRATCH=$(mktemp -d "$scratch_base/rrz-fuzz.XXXXXX")
trap 'rm -rf "$RERERIDAZE_FUZZ_SCRATCH"' EXIT

# Loopback only: nothing an input names can be reached beyond this machine.
isolated() {
  unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
}
if ! isolated true; then
  echo "fuzz: cannot create a network namespace (unshare --net, as root); not running" >&2
  exit 1
fi

if [[ ${1:-} == --corpus ]]; then
  rm -rf fuzz/corpus
  isolated "$BUILD/bin/fuzz_make_corpus" fuzz/corpus
  find fuzz/corpus -type f | sort
  exit 0
fi

seconds=${1:-60}
shift || true
if (($# > 0)); then
  targets=("$@")
else
  mapfile -t targets < <(cd fuzz/corpus && ls -1)
fi

failed=()
for t in "${targets[@]}"; do
  work="$BUILD/fuzz-work/$t"
  mkdir -p "$work/corpus"
  args=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1
        -artifact_prefix="$work/")
  [[ -f fuzz/dict/$t.dict ]] && args+=(-dict="fuzz/dict/$t.dict")
  echo "fuzz: $t for ${seconds} s" >&2
  start=$SECONDS
  if isolated "$BUILD/bin/fuzz_$t" "${args[@]}" "$work/corpus" "fuzz/corpus/$t" >"$work/log" 2>&1; then
    echo "fuzz: $t: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$work/log" | awk '{print $2}') runs in $((SECONDS - start)) s, no finding" >&2
  else
    tail -60 "$work/log" >&2
    crash=$(grep -o "Test unit written to [^ ]*" "$work/log" | tail -1 | cut -d' ' -f5)
    echo "fuzz: $t FAILED; input: ${crash:-see $work/log}" >&2
    failed+=("$t")
  fi
done

if ((${#failed[@]} > 0)); then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, no finding" >&2
