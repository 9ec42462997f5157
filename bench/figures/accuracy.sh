#!/usr/bin/env bash
# accuracy_{event,direct}_ms and accuracy_jitter20_{event,direct}_ms: the rows without jitter
# and the seeds of --jitter-ms 20, through the window on a virtual clock, side by side, once a
# round. bench/run.sh runs it after the CPU figures, which the extra windows would disturb.
# Usage: bench/figures/accuracy.sh [--quick] [--rounds N] [--record]
#        (--quick: 5 seeds per jitter row instead of 20)
set -euo pipefail
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
bench_init -- "$@"

names=(accuracy_event_ms accuracy_direct_ms accuracy_jitter20_event_ms accuracy_jitter20_direct_ms)
one_round() {
  local k out=$logs/accuracy-r$round.out
  nocap_wait "$bin/gpsclock_bench_accuracy" --seeds "$accuracy_seeds" \
    >"$out" 2>"$logs/accuracy-r$round.err" || true
  for k in "${names[@]}"; do fig[$k]=$(sed -n "s/^$k: //p" "$out"); done
}
bench_rounds one_round "${names[@]}"
bench_report "${names[@]}"
