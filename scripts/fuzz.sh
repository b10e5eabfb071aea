#!/usr/bin/env bash
# Builds the settings-file fuzzer with clang and runs it for a bounded time.
# Usage: scripts/fuzz.sh [SECONDS]   (default 60; any finding exits non-zero)
# Inputs that break a property are left in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

scripts/install-deps.sh
scripts/install-packages.sh clang libclang-rt-14-dev

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DFULMENO_FUZZ=ON -DFULMENO_TESTS=OFF >/dev/null
cmake --build build-fuzz --target config_file_fuzzer -j "$(nproc)"

# The fuzzer grows its working corpus; the seeds in the repository stay as they are.
work=build-fuzz/corpus
mkdir -p "$work" build-fuzz/findings
cp fuzz/corpus/* "$work"/
# One worker per core; each keeps its files in a folder of its own, and the
# first finding stops them all.
build-fuzz/fuzz/config_file_fuzzer "$work" -fork="$(nproc)" -max_total_time="$seconds" -timeout=10 \
  -artifact_prefix=build-fuzz/findings/
echo "Fuzzed the settings file for $seconds s without a finding." >&2
