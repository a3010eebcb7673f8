#!/usr/bin/env bash
# Installs what is missing, builds in Release, and runs the main job on the
# bundled demo content (scripts/demo.sh): `Patchwell` brings a temporary
# installation up to date and starts `game`, which syncs content, logs in on
# the fake platform, plays a live stream, logs out and ends by itself.
#   scripts/run.sh [-j N]     -j N sets the build jobs (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
parse_jobs "scripts/run.sh [-j N]" "$@"

scripts/deps.sh
echo "building (Release, $jobs jobs) ..."
build_started=$SECONDS
log=$(mktemp /tmp/velmora-build.XXXXXX)
if ! scripts/build-release.sh -j "$jobs" 2>&1 | tee "$log" | show_progress; then
  tail -n 40 "$log"
  rm -f "$log"
  echo "the build failed"
  exit 1
fi
rm -f "$log"
echo "built in $((SECONDS - build_started)) s"
exec scripts/demo.sh build/release
