#!/usr/bin/env bash
# cpu_ratio_{event,direct}_vs_gpsd_MODEL, cpu_ms_MODEL and cost_us_per_fix_hz{1,20}: for each
# receiver model, three simulators with the model's options, one each for gpsd and the window
# on the two back ends (gpsclock_bench_form1, offscreen, the fake setter), all measured over
# the same interval once all are connected and warm.
# Usage: bench/figures/cpu.sh [--quick] [MODEL...]    (--quick: 30 s per model instead of 60;
#        models bytes8 uart14 usb hz1 hz10 hz20, all by default)
set -euo pipefail
bench_more_usage="[MODEL...]"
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
  fig[cpu_ms_$1]="n/a: $2"
}

declare -A model_cost
run_model() {
  local model=$1 who why= hold
  model_options "$model"
  hold=$((cpu_warmup + cpu_seconds + 60))
  declare -A sim dev
  for who in gpsd event direct; do
    if ! start_sim "$work/cpu-$model-$who" "$(sim_port "$who")" "$model-$who" \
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
  start_gpsd "${dev[gpsd]}" "$model"
  pids=([gpsd]=$GPSD_PID)
  local b home
  for b in event direct; do
    home=$work/cpu-$model-$b
    if [[ $model == hz* ]]; then
      mkdir -p "$home/GPS"
      printf '[GPS]\nTSpeed=115200\n' >"$home/GPS/GPS.ini"
    fi
    XDG_CONFIG_HOME=$home nocap env -C "$home" "$bin/gpsclock_bench_form1" --backend "$b" \
      --port "$(sim_port "$b")" --seconds "$hold" \
      >"$logs/cpu-$model-$b.out" 2>"$logs/cpu-$model-$b.err" &
    pids[$b]=$!
    started+=("$!")
  done
  connected() { grep -q '^connected: ' "$logs/cpu-$model-event.out" 2>/dev/null &&
                grep -q '^connected: ' "$logs/cpu-$model-direct.out" 2>/dev/null; }
  if ! wait_for 20 connected || ! alive "${pids[gpsd]}"; then
    stop_all "${pids[@]}" "${sim[@]}"
    model_na "$model" "a window or gpsd did not start (see $logs/cpu-$model-*.err, gpsd-$model.err)"
    return
  fi
  sleep "$cpu_warmup"
  cpu_snapshot start
  local fixes0 fixes1
  fixes0=$(sent_count "$logs/sim-$model-event.out")
  sleep "$cpu_seconds"
  cpu_snapshot end
  fixes1=$(sent_count "$logs/sim-$model-event.out")
  stop_all "${pids[@]}" "${sim[@]}"

  local g e d fixes
  g=$(cpu_ms gpsd)
  e=$(cpu_ms event)
  d=$(cpu_ms direct)
  fixes=$((fixes1 - fixes0))
  fig[cpu_ratio_event_vs_gpsd_$model]=$(ratio "$e" "$g")
  fig[cpu_ratio_direct_vs_gpsd_$model]=$(ratio "$d" "$g")
  fig[cpu_ms_$model]="event ${e:-n/a} / direct ${d:-n/a} / gpsd ${g:-n/a} ms over ${cpu_seconds} s, ${fixes} fixes (gpsclock-sim ${MODEL_OPTS[*]:-with its defaults})"
  if [ -n "$e" ] && [ "$fixes" -gt 0 ]; then
    model_cost[$model]=$(awk -v e="$e" -v n="$fixes" 'BEGIN { printf "%.1f", e * 1000 / n }')
  fi
}

names=()
for model in "${models[@]}"; do
  run_model "$model"
  names+=("cpu_ratio_event_vs_gpsd_$model" "cpu_ratio_direct_vs_gpsd_$model")
done
for hz in 1 20; do
  [[ " ${models[*]} " == *" hz$hz "* ]] || continue
  if [ -n "${model_cost[hz$hz]:-}" ]; then
    fig[cost_us_per_fix_hz$hz]="${model_cost[hz$hz]} us"
  else
    fig[cost_us_per_fix_hz$hz]="n/a"
  fi
  names+=("cost_us_per_fix_hz$hz")
done
bench_report "${names[@]}" "${models[@]/#/cpu_ms_}"
