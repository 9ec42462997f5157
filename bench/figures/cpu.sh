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
# Beside them, on simulators of their own, the floors (gpsclock_bench_floor): the same canonical
# line read in plain C (floor_c), by Qt Serial Port in a core event loop (floor_qt) and under
# QApplication with one box showing each fix (floor_widgets), and the direct back end's: that
# box with the raw line polled every 33 ms (floor_poll): cpu_ratio_floor_{c,qt,widgets,poll}_
# vs_gpsd_MODEL, what the toolkit alone takes on the same stream in the same interval.
# GPSCLOCK_BENCH_BESIDE=BIN also runs the window of another build (BIN holds its
# gpsclock_bench_form1) on both back ends over the same interval, each with a simulator of its
# own: cpu_ratio_{event,direct}_beside_vs_gpsd_MODEL, to compare two builds under the same
# load. Such a run is not recorded.
set -euo pipefail
bench_more_usage="[MODEL...]"
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
bench_init gpsd -- "$@"

beside=${GPSCLOCK_BENCH_BESIDE:-}
if [ -n "$beside" ] && [ ! -x "$beside/gpsclock_bench_form1" ]; then
  echo "cpu.sh: no gpsclock_bench_form1 in GPSCLOCK_BENCH_BESIDE=$beside" >&2
  exit 2
fi
if [ -n "$beside" ] && [ "$record" -eq 1 ]; then
  echo "cpu.sh: a run with GPSCLOCK_BENCH_BESIDE is not recorded" >&2
  exit 2
fi
# The windows of a round: this build's on both back ends, and the other build's beside them.
windows=(event direct)
[ -n "$beside" ] && windows+=(event_beside direct_beside)
floors=(floor_c floor_qt floor_widgets floor_poll)
port_of() {
  case $1 in
    event_beside) echo 15 ;; direct_beside) echo 16 ;;
    floor_c) echo 17 ;; floor_qt) echo 18 ;; floor_widgets) echo 19 ;; floor_poll) echo 20 ;;
    *) sim_port "$1" ;;
  esac
}
backend_of() { echo "${1%_beside}"; }
bin_of() { if [[ $1 == *_beside ]]; then echo "$beside"; else echo "$bin"; fi; }

models=("${bench_args[@]}")
[ "${#models[@]}" -gt 0 ] || models=("${bench_models[@]}")
for model in "${models[@]}"; do
  [[ " ${bench_models[*]} " == *" $model "* ]] || bench_usage
done

model_na() {
  fig[cpu_ratio_event_vs_gpsd_$1]="n/a"
  fig[cpu_ratio_direct_vs_gpsd_$1]="n/a"
  fig[cpu_ms_event_$1]="n/a: $2"
  local f
  for f in "${floors[@]}"; do fig[cpu_ratio_${f}_vs_gpsd_$1]="n/a"; done
}

# One model in one round: the logs are named after both.
run_model() {
  local model=$1 who why='' hold tag="$1-r$round"
  model_options "$model"
  hold=$((cpu_warmup + cpu_seconds + 60))
  declare -A sim dev
  bench_order gpsd "${windows[@]}" "${floors[@]}"
  local order=("${ordered[@]}")
  for who in "${order[@]}"; do
    if ! start_sim "$work/cpu-$tag-$who" "$(port_of "$who")" "$tag-$who" \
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
    if [[ $who == floor_* ]]; then
      nocap "$bin/gpsclock_bench_floor" --mode "${who#floor_}" --device "${dev[$who]}" \
        --seconds "$hold" >"$logs/cpu-$tag-$who.out" 2>"$logs/cpu-$tag-$who.err" &
      pids[$who]=$!
      started+=("$!")
      continue
    fi
    if [[ $model == hz* ]]; then
      mkdir -p "$home/GPS"
      printf '[GPS]\nTSpeed=115200\n' >"$home/GPS/GPS.ini"
    fi
    XDG_CONFIG_HOME=$home nocap env -C "$home" "$(bin_of "$who")/gpsclock_bench_form1" \
      --backend "$(backend_of "$who")" --port "$(port_of "$who")" --seconds "$hold" \
      >"$logs/cpu-$tag-$who.out" 2>"$logs/cpu-$tag-$who.err" &
    pids[$who]=$!
    started+=("$!")
  done
  connected() {
    local w
    for w in "${windows[@]}" "${floors[@]}"; do grep -q '^connected: ' "$logs/cpu-$tag-$w.out" 2>/dev/null || return 1; done
  }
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
  local f
  for f in "${floors[@]}"; do fig[cpu_ratio_${f}_vs_gpsd_$model]=$(ratio "$(cpu_ms "$f")" "$g"); done
  if [ -n "$beside" ]; then
    fig[cpu_ratio_event_beside_vs_gpsd_$model]=$(ratio "$(cpu_ms event_beside)" "$g")
    fig[cpu_ratio_direct_beside_vs_gpsd_$model]=$(ratio "$(cpu_ms direct_beside)" "$g")
  fi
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
  for f in "${floors[@]}"; do names+=("cpu_ratio_${f}_vs_gpsd_$model"); done
  [ -n "$beside" ] &&
    names+=("cpu_ratio_event_beside_vs_gpsd_$model" "cpu_ratio_direct_beside_vs_gpsd_$model")
  details+=("cpu_ms_event_$model" "cpu_ms_direct_$model" "cpu_ms_gpsd_$model" "fixes_$model")
  model_options "$model"
  bench_note "$model: gpsclock-sim ${MODEL_OPTS[*]:-with its defaults}"
done
for hz in 1 20; do
  [[ " ${models[*]} " == *" hz$hz "* ]] && names+=("cost_us_per_fix_hz$hz")
done
bench_rounds one_round "${names[@]}" "${details[@]}"
bench_report "${names[@]}" "${details[@]}"
