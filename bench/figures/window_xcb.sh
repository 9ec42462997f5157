#!/usr/bin/env bash
# cpu_ratio_window_xcb_vs_gpsd, cpu_ratio_window_xcb_with_x_vs_gpsd and cpu_ms_window_xcb: the
# real window, gpsclock --dry-run on xcb under Xvfb, beside gpsd, on the bytes8 stream.
# Nothing can press Connect from outside but the keyboard: the window opens with the focus on
# Connect, and xdotool gives it the focus and presses Return there. CAggiorna stays off, as in
# the offscreen bench.
# A round starts the X server, then gpsd's side (its simulator and gpsd) and the window's side
# (its simulator and the window) in the order of the round.
# Usage: bench/figures/window_xcb.sh [--quick] [--rounds N] [--record]
#        (--quick: 30 s a round instead of 60)
set -euo pipefail
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
bench_init gpsd x11 -- "$@"

names=(cpu_ratio_window_xcb_vs_gpsd cpu_ratio_window_xcb_with_x_vs_gpsd)
details=(cpu_ms_window_xcb cpu_ms_xvfb_xcb cpu_ms_gpsd_xcb fixes_xcb)

window_na() {
  fig[cpu_ratio_window_xcb_vs_gpsd]="n/a"
  fig[cpu_ms_window_xcb]="n/a: $1"
}

# gpsd's side: its simulator and gpsd (gsim, gpsd), or status 1 with the reason said.
start_gpsd_side() {
  if ! start_sim "$work/xcb-gpsd-r$round" "$(sim_port gpsd)" "xcb-gpsd-r$round" \
    --seconds "$hold" "${MODEL_OPTS[@]}"; then
    window_na "$SIM_WHY"
    return 1
  fi
  gsim=$SIM_PID
  start_gpsd "$SIM_DEVICE" "xcb-r$round"
  gpsd=$GPSD_PID
}

# The window's side: its simulator and gpsclock --dry-run, Connect pressed (wsim, window), or
# status 1 with the reason said.
start_window_side() {
  local home=$work/xcb-window-r$round wdev
  if ! start_sim "$home" "$(sim_port window)" "xcb-window-r$round" --seconds "$hold" \
    "${MODEL_OPTS[@]}"; then
    window_na "$SIM_WHY"
    return 1
  fi
  wsim=$SIM_PID
  wdev=$SIM_DEVICE
  mkdir -p "$home/GPS"
  printf '[GPS]\ntxtComPort=%s\nCAggiorna=0\nOcxAlt=0\n' "$(sim_port window)" >"$home/GPS/GPS.ini"
  XDG_CONFIG_HOME=$home DISPLAY=$display QT_QPA_PLATFORM=xcb nocap env -C "$home" \
    "$bin/gpsclock" --dry-run >"$logs/window-xcb-r$round.out" 2>"$logs/window-xcb-r$round.err" &
  window=$!
  started+=("$window")
  if ! xcb_connect "$window" "$display" "$wdev"; then
    window_na "the window did not connect (see $logs/window-xcb-r$round.err, xdotool.err)"
    return 1
  fi
}

one_round() {
  local display_file=$work/xvfb-r$round.display display xvfb side
  local hold=$((cpu_warmup + cpu_seconds + 60)) gsim='' gpsd='' wsim='' window=''
  nocap Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 \
    3>"$display_file" >"$logs/xvfb-r$round.out" 2>"$logs/xvfb-r$round.err" &
  xvfb=$!
  started+=("$xvfb")
  display_known() { [ -s "$display_file" ]; }
  if ! wait_for 10 display_known; then
    window_na "Xvfb did not start (see $logs/xvfb-r$round.err)"
    stop_all "$xvfb"
    return
  fi
  display=:$(head -1 "$display_file")
  model_options bytes8
  bench_order gpsd window
  for side in "${ordered[@]}"; do
    if ! "start_${side}_side"; then
      [ -n "$window" ] && stop_all "$window"
      # shellcheck disable=SC2086  # the PIDs started, none when empty
      stop_all $gpsd $wsim $gsim "$xvfb"
      return
    fi
  done
  pids=([gpsd]=$gpsd [window]=$window [xvfb]=$xvfb)
  bench_order gpsd window xvfb
  local order=("${ordered[@]}")
  sleep "$cpu_warmup"
  cpu_snapshot start "${order[@]}"
  local fixes0 fixes1
  fixes0=$(sent_count "$logs/sim-xcb-window-r$round.out")
  sleep "$cpu_seconds"
  cpu_snapshot end "${order[@]}"
  fixes1=$(sent_count "$logs/sim-xcb-window-r$round.out")
  # The window first, while its X server is still there.
  stop_all "$window"
  stop_all "$gpsd" "$wsim" "$gsim" "$xvfb"
  local g w x wx=
  g=$(cpu_ms gpsd)
  w=$(cpu_ms window)
  x=$(cpu_ms xvfb)
  fig[cpu_ratio_window_xcb_vs_gpsd]=$(ratio "$w" "$g")
  [ -n "$w" ] && [ -n "$x" ] && wx=$(awk -v a="$w" -v b="$x" 'BEGIN { printf "%.3f", a + b }')
  fig[cpu_ratio_window_xcb_with_x_vs_gpsd]=$(ratio "$wx" "$g")
  fig[cpu_ms_window_xcb]=${w:-n/a}
  fig[cpu_ms_xvfb_xcb]=${x:-n/a}
  fig[cpu_ms_gpsd_xcb]=${g:-n/a}
  fig[fixes_xcb]=$((fixes1 - fixes0))
}
bench_rounds one_round "${names[@]}" "${details[@]}"
bench_note "window_xcb: gpsclock --dry-run on xcb under Xvfb, gpsclock-sim --pacing bytes8 for it and for gpsd"
bench_report "${names[@]}" "${details[@]}"
