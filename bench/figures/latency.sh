#!/usr/bin/env bash
# latency_{event,direct,floor}_{p50,p99}_ms and latency_event_p99_vs_floor: from a sentence's
# last byte written to the moment the cycle has it, both back ends and the machine's floor
# side by side, each on its own pseudo-terminal.
# Usage: bench/figures/latency.sh [--quick]    (--quick: 300 sentences instead of 1000)
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
bench_init -- "$@"

nocap "$bin/gpsclock_bench_latency" --backend floor --port 33 --count "$latency_count" \
  >"$logs/latency-floor.out" 2>"$logs/latency-floor.err" &
lat_floor=$!
nocap "$bin/gpsclock_bench_latency" --backend event --port 31 --count "$latency_count" \
  >"$logs/latency-event.out" 2>"$logs/latency-event.err" &
lat_event=$!
nocap "$bin/gpsclock_bench_latency" --backend direct --port 32 --count "$latency_count" \
  >"$logs/latency-direct.out" 2>"$logs/latency-direct.err" &
lat_direct=$!
wait "$lat_event" "$lat_direct" "$lat_floor" || true
names=()
for b in event direct floor; do
  for p in p50 p99; do
    k=latency_${b}_${p}_ms
    fig[$k]=$(sed -n "s/^$k: //p" "$logs/latency-$b.out")
    names+=("$k")
  done
done
ev99=${fig[latency_event_p99_ms]%% *}
fl99=${fig[latency_floor_p99_ms]%% *}
if [[ "$ev99" =~ ^[0-9.]+$ && "$fl99" =~ ^[0-9.]+$ ]] && awk -v f="$fl99" 'BEGIN { exit !(f > 0) }'; then
  fig[latency_event_p99_vs_floor]="$(awk -v e="$ev99" -v f="$fl99" 'BEGIN { printf "%.2f", e / f }') x"
fi
bench_report "${names[@]}" latency_event_p99_vs_floor
