#!/usr/bin/env bash
# Installs what is missing, builds the test build and runs every test.
#   scripts/test.sh [-j N]        AddressSanitizer + UndefinedBehaviorSanitizer on an
#                                 optimised build (build/asan): every test, then a
#                                 short smoke run of every benchmark on the same build
#   scripts/test.sh [-j N] tsan   ThreadSanitizer (build/tsan): every test
# -j N sets the build and test jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh

mode=asan
job_args=()
for arg in "$@"; do
  case "$arg" in
    asan | tsan) mode=$arg ;;
    *) job_args+=("$arg") ;;
  esac
done
parse_jobs "scripts/test.sh [-j N] [asan|tsan]" "${job_args[@]}"

case "$mode" in
  asan) sanitize=address ;;
  tsan) sanitize=thread ;;
esac

scripts/deps.sh
export CCACHE_BASEDIR="$PWD"

# One build serves the suite: sanitized and optimised (-O1 keeps the reports
# exact and costs far less to compile than -O2; line tables are all that the
# reports need, and crash reports name functions from the symbol table), with
# assertions on; the test programs' own sources are not optimised
# (cmake/VelmoraTesting.cmake says why). The benchmarks build here too, so
# their smoke run below needs no second build; they are measured only in
# Release (scripts/build-release.sh).
build="build/$mode"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DVELMORA_SANITIZE="$sanitize" -DVELMORA_BUILD_TESTS=ON \
  -DVELMORA_BUILD_BENCH="$([ "$mode" = asan ] && echo ON || echo OFF)" >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The suppressions reach every program a test starts, not only the test programs.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

if [ "$mode" = asan ]; then
  shopt -s nullglob
  export VELMORA_BENCH_SMOKE=1
  for bench in "$build"/bench-bin/*; do
    echo "== smoke run: $(basename "$bench")"
    out=$("$bench" --benchmark_min_time=0.01)
    # A benchmark that cannot do its work says so and still ends with 0.
    if grep "ERROR OCCURRED" <<<"$out"; then
      exit 1
    fi
  done
fi
