#!/usr/bin/env bash
# cpu_ratio_window_xcb_vs_gpsd, cpu_ratio_window_xcb_with_x_vs_gpsd and cpu_ms_window_xcb: the
# real window, gpsclock --dry-run on xcb under Xvfb, beside gpsd, on the bytes8 stream.
# Nothing can press Connect from outside but the keyboard: the window opens with the focus on
# Connect, and xdotool gives it the focus and presses Return there. CAggiorna stays off, as in
# the offscreen bench.
# Usage: bench/figures/window_xcb.sh [--quick]    (--quick: 30 s instead of 60)
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
bench_init gpsd x11 -- "$@"

window_na() {
  fig[cpu_ratio_window_xcb_vs_gpsd]="n/a"
  fig[cpu_ms_window_xcb]="n/a: $1"
}

run_window_xcb() {
  local why= display_file=$work/xvfb.display display wid
  nocap Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 \
    3>"$display_file" >"$logs/xvfb.out" 2>"$logs/xvfb.err" &
  local xvfb=$!
  started+=("$xvfb")
  display_known() { [ -s "$display_file" ]; }
  if ! wait_for 10 display_known; then
    window_na "Xvfb did not start (see $logs/xvfb.err)"
    stop_all "$xvfb"
    return
  fi
  display=:$(head -1 "$display_file")
  model_options bytes8
  local hold=$((cpu_warmup + cpu_seconds + 60)) gsim wsim wdev
  if ! start_sim "$work/xcb-gpsd" "$(sim_port gpsd)" xcb-gpsd --seconds "$hold" \
    "${MODEL_OPTS[@]}"; then
    window_na "$SIM_WHY"
    stop_all "$xvfb"
    return
  fi
  gsim=$SIM_PID
  start_gpsd "$SIM_DEVICE" xcb
  local gpsd=$GPSD_PID
  local home=$work/xcb-window
  if ! start_sim "$home" "$(sim_port window)" xcb-window --seconds "$hold" "${MODEL_OPTS[@]}"; then
    window_na "$SIM_WHY"
    stop_all "$gpsd" "$gsim" "$xvfb"
    return
  fi
  wsim=$SIM_PID
  wdev=$SIM_DEVICE
  mkdir -p "$home/GPS"
  printf '[GPS]\ntxtComPort=%s\nCAggiorna=0\nOcxAlt=0\n' "$(sim_port window)" >"$home/GPS/GPS.ini"
  XDG_CONFIG_HOME=$home DISPLAY=$display QT_QPA_PLATFORM=xcb nocap env -C "$home" \
    "$bin/gpsclock" --dry-run >"$logs/window-xcb.out" 2>"$logs/window-xcb.err" &
  local window=$!
  started+=("$window")
  wid=$(DISPLAY=$display timeout 20 xdotool search --sync --onlyvisible --pid "$window" \
          2>>"$logs/xdotool.err" | head -1) || true
  if [ -n "$wid" ]; then
    DISPLAY=$display timeout 10 xdotool windowfocus --sync "$wid" key Return \
      2>>"$logs/xdotool.err" || true
  fi
  holds_device() {
    local fd
    for fd in /proc/"$window"/fd/*; do
      [ "$(readlink "$fd" 2>/dev/null)" = "$wdev" ] && return 0
    done
    return 1
  }
  if [ -z "$wid" ] || ! wait_for 10 holds_device; then
    window_na "the window did not connect (see $logs/window-xcb.err, xdotool.err)"
    stop_all "$window" "$gpsd" "$wsim" "$gsim" "$xvfb"
    return
  fi
  pids=([gpsd]=$gpsd [window]=$window [xvfb]=$xvfb)
  sleep "$cpu_warmup"
  cpu_snapshot start
  local fixes0 fixes1
  fixes0=$(sent_count "$logs/sim-xcb-window.out")
  sleep "$cpu_seconds"
  cpu_snapshot end
  fixes1=$(sent_count "$logs/sim-xcb-window.out")
  # The window first, while its X server is still there.
  stop_all "$window"
  stop_all "$gpsd" "$wsim" "$gsim" "$xvfb"
  local g w x
  g=$(cpu_ms gpsd)
  w=$(cpu_ms window)
  x=$(cpu_ms xvfb)
  fig[cpu_ratio_window_xcb_vs_gpsd]=$(ratio "$w" "$g")
  local wx=
  [ -n "$w" ] && [ -n "$x" ] && wx=$(awk -v a="$w" -v b="$x" 'BEGIN { printf "%.3f", a + b }')
  fig[cpu_ratio_window_xcb_with_x_vs_gpsd]=$(ratio "$wx" "$g")
  fig[cpu_ms_window_xcb]="window ${w:-n/a} / Xvfb ${x:-n/a} / gpsd ${g:-n/a} ms over ${cpu_seconds} s, $((fixes1 - fixes0)) fixes"
}
run_window_xcb
bench_report cpu_ratio_window_xcb_vs_gpsd cpu_ratio_window_xcb_with_x_vs_gpsd cpu_ms_window_xcb
