#!/usr/bin/env bash
# cycle_ns_fill_empty, cycle_ns_fill_bound and cycle_fill_growth: the receive cycle as its
# buffer fills to its bound, pinned to one CPU, once a round.
# Usage: bench/figures/fill.sh [--quick] [--rounds N] [--record]
#        (--quick: 11 repeats a round instead of 31)
set -euo pipefail
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
bench_init -- "$@"

names=(cycle_ns_fill_empty cycle_ns_fill_bound cycle_fill_growth)
one_round() {
  local k out=$logs/fill-r$round.out
  nocap_wait taskset -c "$pin_cpu" "$bin/gpsclock_bench_fill" --repeats "$fill_repeats" \
    >"$out" 2>"$logs/fill-r$round.err" || true
  for k in "${names[@]}"; do fig[$k]=$(sed -n "s/^$k: //p" "$out"); done
}
bench_rounds one_round "${names[@]}"
bench_report "${names[@]}"
