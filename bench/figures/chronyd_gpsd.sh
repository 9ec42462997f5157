#!/usr/bin/env bash
# chronyd fed by the window beside chronyd fed by gpsd: per round two chronyd side by side, each
# in a 0700 folder of its own (tests/chrony/run-chronyd.sh: -x, without the right to set the
# clock), each with its own gpsclock-sim sending the sirfstarv log's bursts from the top of the
# second (--start-ms 0, --offset-ms 0). This machine's clock is the truth: with RitardoMs 0 a
# perfect sender would give chronyd a reference offset of 0.
#   window  gpsclock (no --dry-run, the event back end, Agg.Auto off, --setter /bin/false) on
#           xcb under Xvfb, ChronySock at its chronyd's socket, Connect pressed with xdotool
#   gpsd    gpsd exports no time from a pseudo-terminal and sends chronyd's SOCK socket only
#           pulses: it reads the simulator's terminal through a TCP relay on the loopback
#           (gpsclock_bench_tcp_relay) and puts its time into NTP shared memory, segment 0,
#           which gpsclock_bench_shm_sock hands on to its chronyd's socket sample for sample
# After a warm-up each chronyd is read at the end of the same interval: its estimate of the
# reference's offset from the truth (chronyc tracking, System time, the sign turned so that a
# late reference is negative), the std dev of its filtered samples (chronyc sourcestats) and the
# mean and std dev of the raw samples it logged in the interval (refclocks.log). Then one round
# more with the window on the direct back end (OcxAlt=1), beside gpsd again.
# Usage: bench/figures/chronyd_gpsd.sh [--quick] [--rounds N] [--record]
#        (--quick: 100 s a round after a 20 s warm-up instead of 300 s after 30 s)
set -euo pipefail
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
bench_init gpsd x11 -- "$@"

names=(chronyd_window_offset_ms chronyd_window_offset_error_ms chronyd_window_sigma_ms
       chronyd_gpsd_sigma_ms chronyd_sigma_window_vs_gpsd chronyd_window_raw_mean_ms
       chronyd_window_raw_sigma_ms chronyd_gpsd_raw_sigma_ms chronyd_raw_sigma_window_vs_gpsd
       chronyd_gpsd_offset_ms chronyd_gpsd_raw_mean_ms chronyd_window_samples
       chronyd_gpsd_samples)
direct_names=(chronyd_direct_offset_ms chronyd_direct_sigma_ms chronyd_direct_raw_sigma_ms
              chronyd_direct_gpsd_sigma_ms chronyd_direct_gpsd_raw_sigma_ms
              chronyd_sigma_direct_vs_gpsd chronyd_raw_sigma_direct_vs_gpsd)

if [ "$quick" -eq 1 ]; then hold=100 warmup=20; else hold=300 warmup=30; fi
log_file=/work/shared/data/sirfstarv-nmea.log
[ -f "$log_file" ] || log_file=$bench_root/data/sirfstarv-nmea.log
sim_options=(--burst-from "$log_file" --start-ms 0 --offset-ms 0)

# The helpers, and chronyd from Debian's package, unpacked, never installed (the folder the
# chronyd test of tests/chrony uses).
cmake --build "$build" -j 4 --target gpsclock_bench_tcp_relay gpsclock_bench_shm_sock >/dev/null
chrony_cache=$build/chrony-package
mkdir -p "$chrony_cache"
if ! ls "$chrony_cache"/chrony_*.deb >/dev/null 2>&1; then
  (cd "$chrony_cache" && apt-get download chrony >"$chrony_cache/download.log" 2>&1) ||
    { echo "chronyd_gpsd: apt-get download chrony failed (see $chrony_cache/download.log)" >&2; exit 1; }
fi
chrony_root=$chrony_cache/root
if [ ! -x "$chrony_root/usr/sbin/chronyd" ] || [ ! -x "$chrony_root/usr/bin/chronyc" ]; then
  rm -rf "$chrony_root"
  debs=("$chrony_cache"/chrony_*.deb)
  dpkg-deb -x "${debs[0]}" "$chrony_root"
fi
chronyd_bin=$chrony_root/usr/sbin/chronyd
chronyc_bin=$chrony_root/usr/bin/chronyc

# --- the processes of a round ---------------------------------------------------------------
# chronyd in a new 0700 folder $work/$1 (CHRONY_DIR, CHRONYD_PID), its socket made.
start_chronyd() {
  CHRONY_DIR=$work/$1
  mkdir -m 700 "$CHRONY_DIR"
  nocap "$bench_root/tests/chrony/run-chronyd.sh" "$CHRONY_DIR" "$chronyd_bin" \
    >"$logs/chronyd-$1.out" 2>&1 &
  CHRONYD_PID=$!
  started+=("$CHRONYD_PID")
  procs+=("$CHRONYD_PID")
  local dir=$CHRONY_DIR
  chronyd_ready() { [ -S "$dir/gpsclock.sock" ] && [ -S "$dir/chronyd.sock" ]; }
  wait_for 10 chronyd_ready
}
chronyc_at() { nocap_wait "$chronyc_bin" -h "$1/chronyd.sock" -n "${@:2}" 2>&1 || true; }

# gpsclock-sim with no capability at all, in the folder $1 as COM$2, its logs under the name $3:
# SIM_PID and SIM_DEVICE, or status 1 and the reason in SIM_WHY.
start_bare_sim() {
  local home=$1 port=$2 name=$3
  mkdir -p "$home"
  XDG_CONFIG_HOME=$home nocap setpriv --bounding-set=-all "$bin/gpsclock-sim" --port "$port" \
    --verbose --seconds $((warmup + hold + 60)) "${sim_options[@]}" \
    >"$logs/sim-$name.out" 2>"$logs/sim-$name.err" &
  SIM_PID=$!
  started+=("$SIM_PID")
  sim_ready() { grep -q '^device: ' "$logs/sim-$name.out" 2>/dev/null || ! alive "$SIM_PID"; }
  wait_for 10 sim_ready || true
  SIM_DEVICE=$(sed -n 's/^device: //p' "$logs/sim-$name.out" | head -1)
  if [ -z "$SIM_DEVICE" ] || ! alive "$SIM_PID"; then
    SIM_WHY="gpsclock-sim: $(head -1 "$logs/sim-$name.err" 2>/dev/null || true)"
    return 1
  fi
}

# gpsd's side: its chronyd, the shared-memory bridge, its simulator, the relay and gpsd.
start_gpsd_side() {
  local name=$tag-gpsd relay_port
  start_chronyd "$name" || { why="gpsd's chronyd did not start (see $logs/chronyd-$name.out)"; return 1; }
  gdir=$CHRONY_DIR
  # The bridge first: a sample already in the segment is an older run's, and it skips it.
  nocap "$bin/gpsclock_bench_shm_sock" 0 "$gdir/gpsclock.sock" \
    >"$logs/shm-sock-$tag.out" 2>"$logs/shm-sock-$tag.err" &
  procs+=($!)
  started+=($!)
  start_bare_sim "$work/$name-home" "$(sim_port gpsd)" "$name" || { why=$SIM_WHY; return 1; }
  procs+=("$SIM_PID")
  nocap "$bin/gpsclock_bench_tcp_relay" "$SIM_DEVICE" \
    >"$logs/tcp-relay-$tag.out" 2>"$logs/tcp-relay-$tag.err" &
  procs+=($!)
  started+=($!)
  relay_listens() { grep -q '^port: ' "$logs/tcp-relay-$tag.out" 2>/dev/null; }
  wait_for 10 relay_listens || { why="the relay did not listen (see $logs/tcp-relay-$tag.err)"; return 1; }
  relay_port=$(sed -n 's/^port: //p' "$logs/tcp-relay-$tag.out")
  start_gpsd "tcp://127.0.0.1:$relay_port" "$tag"
  procs+=("$GPSD_PID")
}

# The window's side on back end $1 (event, direct): its chronyd, its X server, its simulator
# and the window with Connect pressed.
start_window_side() {
  local direct=0 name=$tag-window home wdev display_file
  [ "$1" = direct ] && direct=1
  start_chronyd "$name" || { why="the window's chronyd did not start (see $logs/chronyd-$name.out)"; return 1; }
  wdir=$CHRONY_DIR
  display_file=$work/$name.display
  nocap Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 \
    3>"$display_file" >"$logs/xvfb-$tag.out" 2>"$logs/xvfb-$tag.err" &
  procs+=($!)
  started+=($!)
  display_known() { [ -s "$display_file" ]; }
  wait_for 10 display_known || { why="Xvfb did not start (see $logs/xvfb-$tag.err)"; return 1; }
  local display
  display=:$(head -1 "$display_file")
  home=$work/$name-home
  start_bare_sim "$home" "$(sim_port window)" "$name" || { why=$SIM_WHY; return 1; }
  procs+=("$SIM_PID")
  wdev=$SIM_DEVICE
  mkdir -p "$home/GPS"
  printf '[GPS]\ntxtComPort=%s\nCAggiorna=0\nOcxAlt=%s\nRitardoMs=0\nRitardoFonte=impostato\nRitardoRiferimento=inizio raffica\nChronySock=%s\n' \
    "$(sim_port window)" "$direct" "$wdir/gpsclock.sock" >"$home/GPS/GPS.ini"
  local key value
  for key in CAggiorna OcxAlt RitardoMs RitardoFonte RitardoRiferimento ChronySock; do
    value=$(XDG_CONFIG_HOME=$home nocap_wait "$bin/gpsclock" --print-setting "$key")
    echo "$key=$value" >>"$logs/window-$tag.settings"
  done
  # No --dry-run, so that it feeds chronyd; without the right, Agg.Auto off and a setter that
  # refuses, it cannot set the clock.
  XDG_CONFIG_HOME=$home DISPLAY=$display QT_QPA_PLATFORM=xcb nocap env -C "$home" \
    "$bin/gpsclock" --setter /bin/false >"$logs/window-$tag.out" 2>"$logs/window-$tag.err" &
  window=$!
  procs+=("$window")
  started+=("$window")
  if ! xcb_connect "$window" "$display" "$wdev"; then
    why="the window did not connect (see $logs/window-$tag.err, xdotool.err)"
    return 1
  fi
}

# --- reading chronyd ------------------------------------------------------------------------
# The raw samples chronyd logged so far (refclocks.log lines with a driver poll number).
raw_lines() { awk '$3 == "GPSC" && $4 != "-" && $7 != "-"' "$1/refclocks.log" 2>/dev/null | wc -l; }
# Mean, std dev (ms) and count of the raw samples after line $2 up to line $3, the offset
# turned to the reference's error: chronyd logs it as the reference less this machine's clock.
raw_stats() {
  awk '$3 == "GPSC" && $4 != "-" && $7 != "-"' "$1/refclocks.log" | sed -n "$(($2 + 1)),$3p" |
    awk '{ v = $7 * 1000; s += v; q += v * v; n++ }
         END { if (n < 2) exit 1; m = s / n; d = q / n - m * m; if (d < 0) d = 0
               printf "%.4f %.4f %d\n", m, sqrt(d * n / (n - 1)), n }'
}
# chronyd's estimate of the reference's offset from this machine's clock in ms (System time:
# "fast" when the reference is behind), from the tracking text $1.
tracking_offset() {
  awk '/^Reference ID/ { ref = ($4 == "47505343") }
       /^System time/ { v = $4 * 1000; if ($6 == "fast") v = -v; found = 1 }
       END { if (!found || !ref) exit 1; printf "%.4f\n", v }' <<<"$1"
}
# The std dev of the filtered samples in ms, from `sourcestats` in CSV ($1).
sourcestats_sigma() {
  awk -F, '$1 == "GPSC" && $2 >= 3 { printf "%.4f\n", $8 * 1000; found = 1 } END { exit !found }' <<<"$1"
}
# A ratio of two figures with two decimals, or n/a when either is not a number.
figure_ratio() { if bench_split_value "$1" && bench_split_value "$2"; then ratio "$1" "$2"; else echo n/a; fi; }
abs() { awk -v v="$1" 'BEGIN { printf "%.4f\n", v < 0 ? -v : v }'; }

# One round on the window's back end $1; the figures under the prefix $2 (window or direct).
measure_round() {
  local backend=$1 who=$2 tag side why='' gdir='' wdir='' window=''
  local procs=()
  tag=r$round-$backend
  bench_order gpsd window
  for side in "${ordered[@]}"; do
    if [ "$side" = gpsd ]; then start_gpsd_side || break; else start_window_side "$backend" || break; fi
  done
  if [ -n "$why" ]; then
    fig[chronyd_${who}_sigma_ms]="n/a: $why"
    stop_all "${procs[@]}"
    return
  fi
  sleep "$warmup"
  local w0 g0 w1 g1 wtrack gtrack wstats gstats
  w0=$(raw_lines "$wdir") g0=$(raw_lines "$gdir")
  sleep "$hold"
  bench_order gpsd window
  for side in "${ordered[@]}"; do
    if [ "$side" = gpsd ]; then
      g1=$(raw_lines "$gdir")
      gtrack=$(chronyc_at "$gdir" tracking)
      gstats=$(chronyc_at "$gdir" -c sourcestats)
    else
      w1=$(raw_lines "$wdir")
      wtrack=$(chronyc_at "$wdir" tracking)
      wstats=$(chronyc_at "$wdir" -c sourcestats)
    fi
  done
  {
    echo "== window ($backend) =="; echo "$wtrack"; echo "$wstats"
    chronyc_at "$wdir" sources -v
    echo "== gpsd =="; echo "$gtrack"; echo "$gstats"
    chronyc_at "$gdir" sources -v
  } >"$logs/chronyc-$tag.txt"
  # The window first, while its X server is still there.
  stop_all "$window"
  stop_all "${procs[@]}"
  cp "$wdir/refclocks.log" "$logs/refclocks-$tag-window.log" 2>/dev/null || true
  cp "$gdir/refclocks.log" "$logs/refclocks-$tag-gpsd.log" 2>/dev/null || true

  local wo go ws gs wm wsd wn gm gsd gn
  wo=$(tracking_offset "$wtrack" || echo "n/a: chronyd did not track the window")
  go=$(tracking_offset "$gtrack" || echo "n/a: chronyd did not track gpsd")
  ws=$(sourcestats_sigma "$wstats" || echo n/a)
  gs=$(sourcestats_sigma "$gstats" || echo n/a)
  read -r wm wsd wn < <(raw_stats "$wdir" "$w0" "$w1" || echo n/a n/a 0)
  read -r gm gsd gn < <(raw_stats "$gdir" "$g0" "$g1" || echo n/a n/a 0)
  [[ $ws == n/a ]] && ws="n/a: no sourcestats (see $logs/chronyc-$tag.txt)"
  if [ "$who" = window ]; then
    fig[chronyd_window_offset_ms]=$wo
    fig[chronyd_window_offset_error_ms]=$(bench_split_value "$wo" && abs "$wo" || echo n/a)
    fig[chronyd_window_sigma_ms]=$ws
    fig[chronyd_gpsd_sigma_ms]=$gs
    fig[chronyd_sigma_window_vs_gpsd]=$(figure_ratio "$ws" "$gs")
    fig[chronyd_window_raw_mean_ms]=$wm
    fig[chronyd_window_raw_sigma_ms]=$wsd
    fig[chronyd_gpsd_raw_sigma_ms]=$gsd
    fig[chronyd_raw_sigma_window_vs_gpsd]=$(figure_ratio "$wsd" "$gsd")
    fig[chronyd_gpsd_offset_ms]=$go
    fig[chronyd_gpsd_raw_mean_ms]=$gm
    fig[chronyd_window_samples]=$wn
    fig[chronyd_gpsd_samples]=$gn
  else
    fig[chronyd_direct_offset_ms]=$wo
    fig[chronyd_direct_sigma_ms]=$ws
    fig[chronyd_direct_raw_sigma_ms]=$wsd
    fig[chronyd_direct_gpsd_sigma_ms]=$gs
    fig[chronyd_direct_gpsd_raw_sigma_ms]=$gsd
    fig[chronyd_sigma_direct_vs_gpsd]=$(figure_ratio "$ws" "$gs")
    fig[chronyd_raw_sigma_direct_vs_gpsd]=$(figure_ratio "$wsd" "$gsd")
  fi
  printf '%s: window %s ms (sigma %s, raw mean %s sigma %s, %s samples); gpsd %s ms (sigma %s, raw mean %s sigma %s, %s samples)\n' \
    "$tag" "$wo" "$ws" "$wm" "$wsd" "$wn" "$go" "$gs" "$gm" "$gsd" "$gn" >>"$logs/chronyd-gpsd-rounds.txt"
}
event_round() { measure_round event window; }
direct_round() { measure_round direct direct; }

: >"$logs/chronyd-gpsd-rounds.txt"
bench_rounds event_round "${names[@]}"
# The direct back end: one round, after the others.
all_rounds=$rounds
rounds=1
bench_rounds direct_round "${direct_names[@]}"
rounds=$all_rounds

set_goal chronyd_window_offset_ms "within 2 ms of 0"
set_goal chronyd_window_offset_error_ms "<= 2 ms" 2
set_goal chronyd_sigma_window_vs_gpsd "<= 3 x" 3
set_goal chronyd_raw_sigma_window_vs_gpsd "<= 3 x" 3
set_goal chronyd_direct_sigma_ms "none (one round)"
bench_note "chronyd_gpsd: ${hold} s a round after ${warmup} s, sirfstarv bursts at --start-ms 0;" \
  "offsets are the reference less the truth (negative: late); sigma: sourcestats std dev of the" \
  "filtered samples, raw: the samples in refclocks.log; gpsd reads through a TCP relay"
while IFS= read -r line; do bench_note "$line"; done <"$logs/chronyd-gpsd-rounds.txt"
bench_report "${names[@]}" "${direct_names[@]}"
