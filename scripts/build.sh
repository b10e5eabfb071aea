#!/usr/bin/env bash
# Configures and builds Fulmeno and its tests into build/. With --program,
# the program alone into build-run/ (what scripts/run.sh runs), so that a
# later build of the tests starts from its own folder.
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
cmake --build "$folder" -j "$(nproc)"
