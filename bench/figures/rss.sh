#!/usr/bin/env bash
# rss_growth_kb (the larger of the two back ends), rss_growth_kb_event and rss_growth_kb_direct:
# the window's resident memory between two moments while a noise feed of 2000 bytes a second
# reaches each back end on a pseudo-terminal of its own, both at once. The longest figure:
# bench/run.sh runs it beside the others.
# Usage: bench/figures/rss.sh [--quick]    (--quick: 40 s to 120 s instead of 60 s to 600 s)
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
bench_init -- "$@"

rss_run() {
  local backend=$1 port=$2 home="$work/rss-$1"
  mkdir -p "$home"
  XDG_CONFIG_HOME=$home nocap "$bin/gpsclock_bench_noise" --port "$port" --rate 2000 \
    --seconds $((rss_b + 30)) \
    >"$logs/noise-$backend.out" 2>"$logs/noise-$backend.err" &
  local feeder=$!
  started+=("$feeder")
  sleep 0.5
  XDG_CONFIG_HOME=$home nocap_wait env -C "$home" "$bin/gpsclock_bench_form1" --backend "$backend" \
    --port "$port" --rss-at "$rss_a,$rss_b" >"$logs/rss-$backend.out" 2>"$logs/rss-$backend.err" ||
    true
  kill "$feeder" 2>/dev/null || true
}
rss_run event 21 &
rss_event_pid=$!
rss_run direct 22 &
rss_direct_pid=$!
wait "$rss_event_pid" "$rss_direct_pid" || true

for b in event direct; do
  fig[rss_growth_kb_$b]=$(sed -n "s/^rss_growth_kb: //p" "$logs/rss-$b.out")
done
fig[rss_growth_kb]=$(printf '%s\n%s\n' "${fig[rss_growth_kb_event]}" "${fig[rss_growth_kb_direct]}" |
  awk '$1 ~ /^-?[0-9]+$/ { if (!seen || $1 > m) m = $1; seen = 1 } END { if (seen) print m " kB" }')
bench_report rss_growth_kb rss_growth_kb_event rss_growth_kb_direct
