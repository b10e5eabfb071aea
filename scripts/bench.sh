#!/usr/bin/env bash
# Installs what is missing, builds the benchmarks into build-bench/ (Release)
# and runs them: the bolt and pool on memory bitmaps, then the program's frame
# loop beside a bare Allegro loop on virtual displays of three sizes, and the
# processor share of laptop mode, window mode and a module of xscreensaver;
# last the Wayland saver on headless sway beside a floor client
# (scripts/test-wayland.sh --measure-floor; as root).
#
# Usage: scripts/bench.sh [--smoke] [frame_loop_benchmark options...]
#   --smoke  a few frames at 800x600, short bolt benchmarks and 3 s on
#            Wayland, to see that everything runs (the figures mean little)
# Other options go to frame_loop_benchmark, e.g. --sizes 800x600 --repetitions 3.
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "bench: $*" >&2; exit 1; }

smoke=no
loop_args=()
for arg in "$@"; do
  if [ "$arg" = --smoke ]; then
    smoke=yes
    loop_args+=(--smoke)
  else
    loop_args+=("$arg")
  fi
done

scripts/install-deps.sh || die "installing the build dependencies failed"
# The daemon's modules, measured beside window mode.
scripts/install-packages.sh libbenchmark-dev xscreensaver-data xscreensaver-data-extra \
  || die "installing the benchmark's packages failed"

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DFULMENO_BENCHMARKS=ON >/dev/null \
  || die "configuring build-bench failed"
cmake --build build-bench -j "$(nproc)" --target fulmeno thunder_benchmark frame_loop_benchmark >/dev/null \
  || die "building the benchmarks failed"

if [ "$smoke" = yes ]; then
  bolt_args=(--benchmark_min_time=0.01)
else
  bolt_args=(--benchmark_repetitions=3 --benchmark_report_aggregates_only=true)
fi
csv=$(mktemp)
trap 'rm -f "$csv"' EXIT
echo "Bolt and pool on memory bitmaps (32 bits per pixel):" >&2
build-bench/benchmarks/thunder_benchmark "${bolt_args[@]}" --benchmark_format=csv >"$csv" 2>/dev/null \
  || die "thunder_benchmark failed"

# One row per benchmark, one column per screen size; the median when repeated.
awk -F, '
  function cell(name, size) { return (name SUBSEP size) in t ? t[name, size] : "-" }
  $1 ~ /^"/ {
    name = $1; gsub(/"/, "", name)
    if (name ~ /_(mean|stddev|cv)$/) next
    sub(/_median$/, "", name); sub(/\/manual_time$/, "", name)
    split(name, part, "/"); w = part[2]; h = part[3]; sub(/^w:/, "", w); sub(/^h:/, "", h)
    ns = $3 * ($5 == "us" ? 1000 : $5 == "ms" ? 1e6 : $5 == "s" ? 1e9 : 1)
    size = w "x" h
    t[part[1], size] = ns >= 10000 ? sprintf("%.1f us", ns / 1000) : sprintf("%.0f ns", ns)
    if (!(size in seen)) { seen[size] = 1; sizes[++n] = size }
  }
  END {
    label["boltGeneration"] = "one bolt generated"
    label["progressiveUpdate"] = "one progressive update, six bolts"
    label["fullReplay"] = "full replay after a clear, six bolts at their last row"
    label["clearBackBuffer"] = "clear of the back buffer (for comparison)"
    header = "| |"; rule = "|---|"
    for (i = 1; i <= n; i++) { header = header " " sizes[i] " |"; rule = rule "---|" }
    print header; print rule
    split("boltGeneration progressiveUpdate fullReplay clearBackBuffer", order, " ")
    for (k = 1; k <= 4; k++) {
      row = "| " label[order[k]] " |"
      for (i = 1; i <= n; i++) row = row " " cell(order[k], sizes[i]) " |"
      print row
    }
  }' "$csv"

echo >&2
echo "Frame loops on virtual displays:" >&2
build-bench/benchmarks/frame_loop_benchmark "${loop_args[@]}" || die "frame_loop_benchmark failed"

echo >&2
echo "The Wayland saver on two 1920x1080 outputs of headless sway, beside a floor client:" >&2
if [ "$smoke" = yes ]; then wayland_args=(3 1); else wayland_args=(30 3); fi
scripts/test-wayland.sh --measure-floor build-bench/fulmeno "${wayland_args[@]}" || die "the Wayland measurement failed"
