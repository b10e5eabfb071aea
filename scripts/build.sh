#!/usr/bin/env bash
# Configures and builds Fulmeno and its tests into build/. With --program,
# the program alone into build-run/ (what scripts/run.sh runs), so that a
# later build of the tests starts from its own folder. Only the targets
# named in FULMENO_BUILD_TARGETS when it is set (the lane of test-trixie.sh).
# Usage: build.sh [--program] [CMAKE-OPTION...]
set -euo pipefail
cd "$(dirname "$0")/.."
folder=build
options=()
if [ "${1:-}" = --program ]; then
  folder=build-run
  options+=(-DFULMENO_TESTS=OFF)
  shift
fi
cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" "$@" >/dev/null
# shellcheck disable=SC2086
cmake --build "$folder" -j "$(nproc)" ${FULMENO_BUILD_TARGETS:+--target $FULMENO_BUILD_TARGETS}
