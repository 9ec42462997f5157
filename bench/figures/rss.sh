#!/usr/bin/env bash
# rss_growth_kb (the larger of the two back ends), rss_growth_kb_event and rss_growth_kb_direct:
# the window's resident memory between two moments while a noise feed of 2000 bytes a second
# reaches each back end on a pseudo-terminal of its own, both at once, started in the order of
# the round. The longest figure: bench/run.sh runs it beside the others.
# Usage: bench/figures/rss.sh [--quick] [--rounds N] [--record]
#        (--quick: 40 s to 120 s a round instead of 60 s to 600 s)
set -euo pipefail
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
bench_init -- "$@"

declare -A rss_port=([event]=21 [direct]=22)
rss_run() {
  local backend=$1 port=$2 home="$work/rss-$1-r$round" tag="$1-r$round"
  mkdir -p "$home"
  XDG_CONFIG_HOME=$home nocap "$bin/gpsclock_bench_noise" --port "$port" --rate 2000 \
    --seconds $((rss_b + 30)) \
    >"$logs/noise-$tag.out" 2>"$logs/noise-$tag.err" &
  local feeder=$!
  started+=("$feeder")
  sleep 0.5
  XDG_CONFIG_HOME=$home nocap_wait env -C "$home" "$bin/gpsclock_bench_form1" --backend "$backend" \
    --port "$port" --rss-at "$rss_a,$rss_b" >"$logs/rss-$tag.out" 2>"$logs/rss-$tag.err" ||
    true
  kill "$feeder" 2>/dev/null || true
}

one_round() {
  local b runs=()
  bench_order event direct
  for b in "${ordered[@]}"; do
    rss_run "$b" "${rss_port[$b]}" &
    runs+=("$!")
  done
  wait "${runs[@]}" || true
  for b in event direct; do
    fig[rss_growth_kb_$b]=$(sed -n "s/^rss_growth_kb: //p" "$logs/rss-$b-r$round.out")
  done
  fig[rss_growth_kb]=$(printf '%s\n%s\n' "${fig[rss_growth_kb_event]}" "${fig[rss_growth_kb_direct]}" |
    awk '$1 ~ /^-?[0-9]+$/ { if (!seen || $1 > m) m = $1; seen = 1 } END { if (seen) print m " kB" }')
}
bench_rounds one_round rss_growth_kb rss_growth_kb_event rss_growth_kb_direct
bench_report rss_growth_kb rss_growth_kb_event rss_growth_kb_direct
