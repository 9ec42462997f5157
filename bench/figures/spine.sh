#!/usr/bin/env bash
# decode_ns, decode_ref_ns, decode_vs_ref and cycle_ns: the spine's Google Benchmark program
# pinned to one CPU, its repetitions interleaved at random, medians. bench/run.sh runs it
# first, before the memory runs start.
# Usage: bench/figures/spine.sh [--quick]    (the same run either way)
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
bench_init -- "$@"

bench_median() {  # file, the benchmark's name up to its aggregate -> median real time in ns
  awk -v want="$2" '
    /"name":/ { name = $0; sub(/.*"name": *"/, "", name); sub(/".*/, "", name) }
    /"aggregate_name":/ { agg = $0; sub(/.*"aggregate_name": *"/, "", agg); sub(/".*/, "", agg) }
    /"real_time":/ { t = $0; sub(/.*"real_time": */, "", t); sub(/,.*/, "", t) }
    /"time_unit":/ { u = $0; sub(/.*"time_unit": *"/, "", u); sub(/".*/, "", u)
      if (agg == "median" && name == want "_median" && !done) {
        f = (u == "us") ? 1000 : (u == "ms") ? 1e6 : (u == "s") ? 1e9 : 1
        printf "%.0f\n", t * f; done = 1 }
      agg = "" }' "$1"
}
if [ -x "$bin/gpsclock_bench_spine" ]; then
  nocap_wait taskset -c "$pin_cpu" "$bin/gpsclock_bench_spine" \
    --benchmark_filter='^BM_(DecodeRmc|DecodeReference|ReceiveCycle)' \
    --benchmark_repetitions="$spine_reps" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=json \
    >"$logs/spine.json" 2>"$logs/spine.err" || true
  d=$(bench_median "$logs/spine.json" BM_DecodeRmc)
  r=$(bench_median "$logs/spine.json" BM_DecodeReference)
  # The steady stream; the never-completing case is the fill curve's.
  c=$(bench_median "$logs/spine.json" BM_ReceiveCycle/never_completes:0)
  fig[decode_ns]="${d:-n/a} ns"
  fig[decode_ref_ns]="${r:-n/a} ns"
  fig[cycle_ns]="${c:-n/a} ns"
  if [ -n "$d" ] && [ -n "$r" ]; then
    fig[decode_vs_ref]="$(awk -v a="$d" -v b="$r" 'BEGIN { printf "%.2f", a / b }') x"
  fi
else
  fig[decode_ns]="n/a (gpsclock_bench_spine not built)"
  fig[cycle_ns]="n/a (gpsclock_bench_spine not built)"
fi
bench_report decode_ns decode_ref_ns decode_vs_ref cycle_ns
