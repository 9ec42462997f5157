#!/usr/bin/env bash
# history_cpu_ms_{hz1,hz20}_{closed,open} and history_extra_cpu_ms_{hz1,hz20}: the main
# window's CPU at 1 and 20 fixes a second with the window Storico open and closed, the four
# side by side in a round, each on a gpsclock-sim of its own and each reading its own threads'
# run time (schedstat) over the same stretch (gpsclock_bench_history, offscreen, the fake
# setter); the extra is open less closed within the round. Beside them, the window open with
# its chart repainted once more each second: history_repaint_cpu_ms_{hz1,hz20}, that less
# open within the round, the cost of one repaint a second of the chart, the extra's bound.
# Within the repainting window's own process, free of the spread between processes:
# history_refresh_thread_ms_{hz1,hz20}, its GUI thread's CPU inside the window Storico's own
# events (the refresh timer, the texts and paints after it, the flush), and
# history_repaint_thread_ms_{hz1,hz20}, the same inside the extra repaints; neither holds the
# event loop's wake-up, which each takes once a second. The refresh's thread time in two:
# history_refresh_paint_thread_ms_{hz1,hz20}, inside its paint events (the chart, a text
# that changed, the flush), and history_refresh_own_thread_ms_{hz1,hz20}, the rest (the
# refresh's own code: the view, the summary built and written).
# Usage: bench/figures/history.sh [--quick] [--rounds N] [--record]
#        (--quick: 30 s a round instead of 60)
set -euo pipefail
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
bench_init -- "$@"

configs=(hz1-closed hz1-open hz1-repaint hz20-closed hz20-open hz20-repaint)
declare -A history_port=([hz1-closed]=41 [hz1-open]=42 [hz1-repaint]=45 [hz20-closed]=43
  [hz20-open]=44 [hz20-repaint]=46)
names=() extras=(history_extra_cpu_ms_hz1 history_extra_cpu_ms_hz20 history_repaint_cpu_ms_hz1
  history_repaint_cpu_ms_hz20 history_refresh_thread_ms_hz1 history_repaint_thread_ms_hz1
  history_refresh_thread_ms_hz20 history_repaint_thread_ms_hz20
  history_refresh_paint_thread_ms_hz1 history_refresh_own_thread_ms_hz1
  history_refresh_paint_thread_ms_hz20 history_refresh_own_thread_ms_hz20)
for c in "${configs[@]}"; do names+=("history_cpu_ms_${c/-/_}"); done

one_round() {
  local c port home opts benches=() sims=() out
  bench_order "${configs[@]}"
  for c in "${ordered[@]}"; do
    port=${history_port[$c]}
    home=$work/history-$c-r$round
    mkdir -p "$home/GPS"
    # At 20 a second a fix leaves room for 10 ms of further delay at 115200 baud, not 20.
    opts=(--jitter-ms 20)
    if [[ $c == hz20-* ]]; then
      opts=(--rate-hz 20 --baud 115200 --jitter-ms 10)
      printf '[GPS]\nTSpeed=115200\n' >"$home/GPS/GPS.ini"
    fi
    if ! start_sim "$home" "$port" "history-$c-r$round" \
      --seconds $((cpu_warmup + cpu_seconds + 30)) "${opts[@]}"; then
      fig[history_cpu_ms_${c/-/_}]="n/a: $SIM_WHY"
      continue
    fi
    sims+=("$SIM_PID")
    XDG_CONFIG_HOME=$home nocap env -C "$home" "$bin/gpsclock_bench_history" --port "$port" \
      --history "${c#*-}" --warmup "$cpu_warmup" --seconds "$cpu_seconds" \
      >"$logs/history-$c-r$round.out" 2>"$logs/history-$c-r$round.err" &
    benches+=("$!")
    started+=("$!")
  done
  # The benches end by themselves, then the simulators.
  for c in "${benches[@]}"; do wait "$c" || true; done
  stop_all "${sims[@]}"
  for c in "${configs[@]}"; do
    out=$logs/history-$c-r$round.out
    [ -f "$out" ] || continue
    fig[history_cpu_ms_${c/-/_}]=$(sed -n 's/^cpu_ms: //p' "$out")
    if [[ $c == *-repaint ]]; then
      fig[history_refresh_thread_ms_${c%-*}]=$(sed -n 's/^storico_cpu_ms: //p' "$out")
      fig[history_repaint_thread_ms_${c%-*}]=$(sed -n 's/^repaint_cpu_ms: //p' "$out")
      fig[history_refresh_paint_thread_ms_${c%-*}]=$(sed -n 's/^storico_paint_cpu_ms: //p' "$out")
    fi
  done
  local hz open closed again refresh paint
  for hz in hz1 hz20; do
    refresh=${fig[history_refresh_thread_ms_$hz]:-} paint=${fig[history_refresh_paint_thread_ms_$hz]:-}
    if [[ "$refresh" =~ ^[0-9.]+$ && "$paint" =~ ^[0-9.]+$ ]]; then
      fig[history_refresh_own_thread_ms_$hz]=$(awk -v a="$refresh" -v b="$paint" 'BEGIN { printf "%.1f", a - b }')
    fi
    open=${fig[history_cpu_ms_${hz}_open]:-} closed=${fig[history_cpu_ms_${hz}_closed]:-}
    again=${fig[history_cpu_ms_${hz}_repaint]:-}
    if [[ "$open" =~ ^[0-9.]+$ && "$closed" =~ ^[0-9.]+$ ]]; then
      fig[history_extra_cpu_ms_$hz]=$(awk -v a="$open" -v b="$closed" 'BEGIN { printf "%.1f", a - b }')
    fi
    if [[ "$open" =~ ^[0-9.]+$ && "$again" =~ ^[0-9.]+$ ]]; then
      fig[history_repaint_cpu_ms_$hz]=$(awk -v a="$again" -v b="$open" 'BEGIN { printf "%.1f", a - b }')
    fi
  done
}
bench_rounds one_round "${extras[@]}" "${names[@]}"
bench_note "history: the CPU in ms over ${cpu_seconds} s; gpsclock-sim --jitter-ms 20 at 1 Hz," \
  "--rate-hz 20 --baud 115200 --jitter-ms 10 at 20 Hz"
bench_report "${extras[@]}" "${names[@]}"
