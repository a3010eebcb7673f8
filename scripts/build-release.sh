#!/usr/bin/env bash
# Release build of the programs, tools, test servers and benchmarks (build/release);
# the tests build and run in the test build (scripts/test.sh).
#   scripts/build-release.sh [-j N]     -j N sets the build jobs (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
parse_jobs "scripts/build-release.sh [-j N]" "$@"
export CCACHE_BASEDIR="$PWD"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=ON >/dev/null
cmake --build build/release -j "$jobs"
