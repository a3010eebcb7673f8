#!/usr/bin/env bash
# Installs what is missing, builds with sanitizers and runs every test.
#   scripts/test.sh        AddressSanitizer + UndefinedBehaviorSanitizer (build/asan),
#                          then every test again on the Release build and a short
#                          smoke run of every benchmark (build/release)
#   scripts/test.sh tsan   ThreadSanitizer (build/tsan)
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-asan}
case "$mode" in
  asan) sanitize=address ;;
  tsan) sanitize=thread ;;
  *) echo "usage: scripts/test.sh [tsan]" >&2; exit 2 ;;
esac

scripts/deps.sh
jobs=$(nproc)
export CCACHE_BASEDIR="$PWD"

build="build/$mode"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DVELMORA_SANITIZE="$sanitize" -DVELMORA_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

if [ "$mode" = asan ]; then
  # The build that ships is the build that is tested: the whole suite again
  # on the optimised Release build.
  scripts/build-release.sh
  ctest --test-dir build/release --output-on-failure -j "$jobs"
  shopt -s nullglob
  for bench in build/release/bench-bin/*; do
    echo "== smoke run: $(basename "$bench")"
    "$bench" --benchmark_min_time=0.01 >/dev/null
  done
fi
