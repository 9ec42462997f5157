#!/usr/bin/env bash
# accuracy_{event,direct}_ms and accuracy_jitter20_{event,direct}_ms: the rows without jitter
# and the seeds of --jitter-ms 20, through the window on a virtual clock, side by side.
# bench/run.sh runs it after the CPU figures, which the extra windows would disturb.
# Usage: bench/figures/accuracy.sh [--quick]    (--quick: 5 seeds per jitter row instead of 20)
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
bench_init -- "$@"

nocap_wait "$bin/gpsclock_bench_accuracy" --seeds "$accuracy_seeds" \
  >"$logs/accuracy.out" 2>"$logs/accuracy.err" || true
names=(accuracy_event_ms accuracy_direct_ms accuracy_jitter20_event_ms accuracy_jitter20_direct_ms)
for k in "${names[@]}"; do
  fig[$k]=$(sed -n "s/^$k: //p" "$logs/accuracy.out")
done
bench_report "${names[@]}"
