#!/usr/bin/env bash
# Measures the performance figures side by side with gpsd in one run and prints one line per
# figure, "name: value unit", with its goal beside it. Each figure has a script of its own in
# bench/figures/, which measures it again alone; bench/lib.sh is what they share (the setup,
# the programs without the right to set the clock, the CPU instrument, the goals). This driver
# sets up once (installs what is missing, builds, runs again without the right), then runs the
# scripts in an order that keeps them from disturbing each other: the pinned micro-benchmarks
# first, then the memory run in the background, as it is the longest, beside decoding,
# latency, CPU, the real window, the window with its history open and closed, accuracy and the
# burst timing table.
# Every figure is the median of the rounds of its script, with its spread, and is flagged
# MOVED when it has moved by more than its spread since the last quoted run
# (bench/last-figures.tsv); --record writes this run there as well.
#
# Usage: bench/run.sh [--quick] [--rounds N] [--record]
#   --quick     fewer samples and shorter rounds, still N rounds (about 25 minutes)
#   --rounds N  rounds per figure (3, the least, by default)
#   --record    rewrite bench/last-figures.tsv with this run
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
bench_init gpsd x11 -- "$@"
[ "${#bench_args[@]}" -eq 0 ] || bench_usage

rm -rf "$logs"
mkdir -p "$logs/figures"
figures=$bench_root/bench/figures
pass=(--rounds "$rounds")
[ "$quick" -eq 1 ] && pass+=(--quick)
run_figure() { GPSCLOCK_BENCH_QUIET=1 "$figures/$1.sh" "${pass[@]}" || true; }

run_figure spine
run_figure fill
run_figure rss &
rss=$!
started+=("$rss")
for name in decode latency cpu window_xcb history accuracy burst_table; do run_figure "$name"; done
wait "$rss" || true

for file in "$logs"/figures/*.tsv; do bench_read_figures "$file"; done
bench_record_all=1 bench_notes_from='*'
bench_print "${bench_all_figures[@]}" "${bench_cpu_details[@]}"
