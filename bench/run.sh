#!/usr/bin/env bash
# Measures the performance figures side by side with gpsd in one run and prints one line per
# figure, "name: value unit", with its goal beside it. Each figure has a script of its own in
# bench/figures/, which measures it again alone; bench/lib.sh is what they share (the setup,
# the programs without the right to set the clock, the CPU instrument, the goals). This driver
# sets up once (installs what is missing, builds, runs again without the right), then runs the
# scripts in an order that keeps them from disturbing each other: the pinned micro-benchmarks
# first, then the memory run in the background, as it is the longest, beside decoding,
# latency, CPU, the real window and accuracy.
#
# Usage: bench/run.sh [--quick]    (--quick: fewer samples and shorter runs, about 10 minutes)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init gpsd x11 -- "$@"
[ "${#bench_args[@]}" -eq 0 ] || bench_usage

rm -rf "$logs"
mkdir -p "$logs/figures"
figures=$bench_root/bench/figures
pass=()
[ "$quick" -eq 1 ] && pass+=(--quick)
run_figure() { GPSCLOCK_BENCH_QUIET=1 "$figures/$1.sh" "${pass[@]}" || true; }

run_figure spine
run_figure fill
run_figure rss &
rss=$!
started+=("$rss")
for name in decode latency cpu window_xcb accuracy; do run_figure "$name"; done
wait "$rss" || true

for file in "$logs"/figures/*.tsv; do bench_read_figures "$file"; done
bench_print "${bench_all_figures[@]}" "${bench_cpu_details[@]}"
