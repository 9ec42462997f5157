#!/usr/bin/env bash
# latency_{event,direct,floor}_{p50,p99}_ms and latency_event_p99_vs_floor: from a sentence's
# last byte written to the moment the cycle has it, both back ends and the machine's floor
# side by side, each on its own pseudo-terminal; the ratio is taken within each round.
# Usage: bench/figures/latency.sh [--quick] [--rounds N] [--record]
#        (--quick: 300 sentences a round instead of 1000)
set -euo pipefail
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
bench_init -- "$@"

declare -A lat_port=([event]=31 [direct]=32 [floor]=33)
names=()
for b in event direct floor; do
  for p in p50 p99; do names+=("latency_${b}_${p}_ms"); done
done

one_round() {
  local b p k lat=() ev99 fl99
  bench_order floor event direct
  for b in "${ordered[@]}"; do
    nocap "$bin/gpsclock_bench_latency" --backend "$b" --port "${lat_port[$b]}" \
      --count "$latency_count" \
      >"$logs/latency-$b-r$round.out" 2>"$logs/latency-$b-r$round.err" &
    lat+=("$!")
  done
  wait "${lat[@]}" || true
  for b in event direct floor; do
    for p in p50 p99; do
      k=latency_${b}_${p}_ms
      fig[$k]=$(sed -n "s/^$k: //p" "$logs/latency-$b-r$round.out")
    done
  done
  ev99=${fig[latency_event_p99_ms]%% *}
  fl99=${fig[latency_floor_p99_ms]%% *}
  if [[ "$ev99" =~ ^[0-9.]+$ && "$fl99" =~ ^[0-9.]+$ ]] &&
    awk -v f="$fl99" 'BEGIN { exit !(f > 0) }'; then
    fig[latency_event_p99_vs_floor]="$(awk -v e="$ev99" -v f="$fl99" 'BEGIN { printf "%.2f", e / f }') x"
  fi
}
bench_rounds one_round "${names[@]}" latency_event_p99_vs_floor
bench_report "${names[@]}" latency_event_p99_vs_floor
