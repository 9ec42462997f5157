#!/usr/bin/env bash
# cycle_ns_fill_empty, cycle_ns_fill_bound and cycle_fill_growth: the receive cycle as its
# buffer fills to its bound, pinned to one CPU.
# Usage: bench/figures/fill.sh [--quick]    (--quick: 11 repeats instead of 31)
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
bench_init -- "$@"

nocap_wait taskset -c "$pin_cpu" "$bin/gpsclock_bench_fill" --repeats "$fill_repeats" \
  >"$logs/fill.out" 2>"$logs/fill.err" || true
for k in cycle_ns_fill_empty cycle_ns_fill_bound cycle_fill_growth; do
  fig[$k]=$(sed -n "s/^$k: //p" "$logs/fill.out")
done
bench_report cycle_ns_fill_empty cycle_ns_fill_bound cycle_fill_growth
