#!/usr/bin/env bash
# cpu_ratio_{event,direct}_vs_gpsd_MODEL, cost_us_per_fix_hz{1,20} and the lines behind them
# (cpu_ms_{event,direct,gpsd}_MODEL, fixes_MODEL): for each receiver model, three simulators
# with the model's options, one each for gpsd and the window on the two back ends
# (gpsclock_bench_form1, offscreen, the fake setter), all measured over the same interval once
# all are connected and warm. A round runs every model once; the next round takes the models,
# and the processes within each, in the reverse order.
# Usage: bench/figures/cpu.sh [--quick] [--rounds N] [--record] [MODEL...]
#        (--quick: 30 s per model and round instead of 60; models bytes8 uart14 usb hz1 hz10
#        hz20, all by default)
set -euo pipefail
bench_more_usage="[MODEL...]"
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
bench_init gpsd -- "$@"

models=("${bench_args[@]}")
[ "${#models[@]}" -gt 0 ] || models=("${bench_models[@]}")
for model in "${models[@]}"; do
  [[ " ${bench_models[*]} " == *" $model "* ]] || bench_usage
done

model_na() {
  fig[cpu_ratio_event_vs_gpsd_$1]="n/a"
  fig[cpu_ratio_direct_vs_gpsd_$1]="n/a"
  fig[cpu_ms_event_$1]="n/a: $2"
}

# One model in one round: the logs are named after both.
run_model() {
  local model=$1 who why='' hold tag="$1-r$round"
  model_options "$model"
  hold=$((cpu_warmup + cpu_seconds + 60))
  declare -A sim dev
  bench_order gpsd event direct
  local order=("${ordered[@]}")
  for who in "${order[@]}"; do
    if ! start_sim "$work/cpu-$tag-$who" "$(sim_port "$who")" "$tag-$who" \
      --seconds "$hold" "${MODEL_OPTS[@]}"; then
      why=$SIM_WHY
      break
    fi
    sim[$who]=$SIM_PID
    dev[$who]=$SIM_DEVICE
  done
  if [ -n "$why" ]; then
    stop_all "${sim[@]}"
    model_na "$model" "$why"
    return
  fi
  pids=()
  local home
  for who in "${order[@]}"; do
    if [ "$who" = gpsd ]; then
      start_gpsd "${dev[gpsd]}" "$tag"
      pids[gpsd]=$GPSD_PID
      continue
    fi
    home=$work/cpu-$tag-$who
    if [[ $model == hz* ]]; then
      mkdir -p "$home/GPS"
      printf '[GPS]\nTSpeed=115200\n' >"$home/GPS/GPS.ini"
    fi
    XDG_CONFIG_HOME=$home nocap env -C "$home" "$bin/gpsclock_bench_form1" --backend "$who" \
      --port "$(sim_port "$who")" --seconds "$hold" \
      >"$logs/cpu-$tag-$who.out" 2>"$logs/cpu-$tag-$who.err" &
    pids[$who]=$!
    started+=("$!")
  done
  connected() { grep -q '^connected: ' "$logs/cpu-$tag-event.out" 2>/dev/null &&
                grep -q '^connected: ' "$logs/cpu-$tag-direct.out" 2>/dev/null; }
  if ! wait_for 20 connected || ! alive "${pids[gpsd]}"; then
    stop_all "${pids[@]}" "${sim[@]}"
    model_na "$model" "a window or gpsd did not start (see $logs/cpu-$tag-*.err, gpsd-$tag.err)"
    return
  fi
  sleep "$cpu_warmup"
  cpu_snapshot start "${order[@]}"
  local fixes0 fixes1
  fixes0=$(sent_count "$logs/sim-$tag-event.out")
  sleep "$cpu_seconds"
  cpu_snapshot end "${order[@]}"
  fixes1=$(sent_count "$logs/sim-$tag-event.out")
  stop_all "${pids[@]}" "${sim[@]}"

  local g e d fixes
  g=$(cpu_ms gpsd)
  e=$(cpu_ms event)
  d=$(cpu_ms direct)
  fixes=$((fixes1 - fixes0))
  fig[cpu_ratio_event_vs_gpsd_$model]=$(ratio "$e" "$g")
  fig[cpu_ratio_direct_vs_gpsd_$model]=$(ratio "$d" "$g")
  fig[cpu_ms_event_$model]=${e:-n/a}
  fig[cpu_ms_direct_$model]=${d:-n/a}
  fig[cpu_ms_gpsd_$model]=${g:-n/a}
  fig[fixes_$model]=$fixes
  if [ -n "$e" ] && [ "$fixes" -gt 0 ] && [[ $model == hz1 || $model == hz20 ]]; then
    fig[cost_us_per_fix_$model]="$(awk -v e="$e" -v n="$fixes" 'BEGIN { printf "%.1f", e * 1000 / n }') us"
  fi
}

one_round() {
  local model
  bench_order "${models[@]}"
  for model in "${ordered[@]}"; do run_model "$model"; done
}

names=() details=()
for model in "${models[@]}"; do
  names+=("cpu_ratio_event_vs_gpsd_$model" "cpu_ratio_direct_vs_gpsd_$model")
  details+=("cpu_ms_event_$model" "cpu_ms_direct_$model" "cpu_ms_gpsd_$model" "fixes_$model")
  model_options "$model"
  bench_note "$model: gpsclock-sim ${MODEL_OPTS[*]:-with its defaults}"
done
for hz in 1 20; do
  [[ " ${models[*]} " == *" hz$hz "* ]] && names+=("cost_us_per_fix_hz$hz")
done
bench_rounds one_round "${names[@]}" "${details[@]}"
bench_report "${names[@]}" "${details[@]}"
