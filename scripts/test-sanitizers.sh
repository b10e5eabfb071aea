#!/usr/bin/env bash
# Builds everything with AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer into build-asan/ and runs every test there, the end-to-end
# runs of the program included. Any report fails a test.
# The compositor scripts leave out their KWin cases and the Wayland
# saver's GNOME Shell cases: each start of these on software rendering
# costs a minute or more, and they walk little of the saver's code that
# sway and weston leave out (a fractional scale's events, a close request).
# GNOME's idle source runs only on GNOME Shell, so that case stays.
# run_test is left out too: it builds the README's program anew from a
# copy of the checkout, without the sanitizers, so it would run no code
# built here; the plain pass (scripts/test.sh) runs it.
# With --build-only it stops once built (CI builds it early, beside the
# plain pass).
# Usage: test-sanitizers.sh [--build-only]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# One build at a time in build-asan/, whoever started it.
mkdir -p build-asan
exec 9>build-asan/.building
flock 9
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFULMENO_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$(nproc)"
exec 9>&-
[ "${1:-}" != --build-only ] || exit 0
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export FULMENO_TESTS_EXCEPT='^test_kwin|^test_gnome_'
cd build-asan
ctest --output-on-failure -j "$(nproc)" -E '^run_test$'
