#!/usr/bin/env bash
# Configures and builds Fulmeno and its tests into build/; only the targets
# named in FULMENO_BUILD_TARGETS when it is set (the lane of test-trixie.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
# shellcheck disable=SC2086
cmake --build build -j "$(nproc)" ${FULMENO_BUILD_TARGETS:+--target $FULMENO_BUILD_TARGETS}
