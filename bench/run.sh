#!/usr/bin/env bash
# Measures the performance figures side by side with gpsd in one run and prints one line per
# figure, "name: value unit", with its goal beside it. Installs what is missing (gpsd from
# Debian, with a policy-rc.d that keeps the package from starting its service; Xvfb and
# xdotool for the real window), builds the default preset's programs, pins TZ=CET-1 and runs
# them. The clock is never set: the measuring part runs under capsh --drop=cap_sys_time, the
# window benches use the fake setter and the real window runs with --dry-run.
#
# Every CPU figure comes from one instrument, the scheduler's own account of each thread's
# run time (/proc/PID/task/*/schedstat, in ns), read for every process of a comparison at the
# start and the end of the same interval. gpsd reads a gpsclock-sim terminal of its own with
# the same options as the window's, side by side.
#
# Usage: bench/run.sh [--quick]    (--quick: fewer samples and shorter runs, about 10 minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
self="$root/bench/run.sh"

quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: bench/run.sh [--quick]" >&2; exit 2 ;;
esac

. scripts/no-clock-right.sh
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# GPSCLOCK_BENCH_BUILD_DIR builds elsewhere than the default preset's build/ (same type).
build=${GPSCLOCK_BENCH_BUILD_DIR:-$root/build}

# --- what the run needs, then the rest of this script once more without the right -------
if [ -z "${GPSCLOCK_BENCH_WITHOUT_CLOCK_RIGHT:-}" ]; then
  scripts/deps.sh xvfb xdotool
  if ! command -v gpsd >/dev/null 2>&1 && [ ! -x /usr/sbin/gpsd ]; then
    # The package would start its service; policy-rc.d exit 101 forbids that during the
    # install. Whatever policy-rc.d was there before comes back afterwards.
    policy=/usr/sbin/policy-rc.d
    saved=$(mktemp)
    had_policy=0
    if [ -e "$policy" ]; then as_root cp -p "$policy" "$saved"; had_policy=1; fi
    restore_policy() {
      if [ "$had_policy" -eq 1 ]; then as_root cp -p "$saved" "$policy"; else as_root rm -f "$policy"; fi
      rm -f "$saved"
    }
    trap restore_policy EXIT
    printf '#!/bin/sh\nexit 101\n' | as_root tee "$policy" >/dev/null
    as_root chmod 755 "$policy"
    echo "bench: installing gpsd"
    as_root apt-get -o DPkg::Lock::Timeout=600 update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
      --no-install-recommends gpsd
    restore_policy
    trap - EXIT
  fi
  if [ -n "${GPSCLOCK_BENCH_BUILD_DIR:-}" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  else
    cmake --preset default >/dev/null
  fi
  targets=(gpsclock gpsclock-sim gpsclock_bench_fill gpsclock_bench_latency gpsclock_bench_noise
           gpsclock_bench_form1 gpsclock_bench_accuracy)
  if cmake --build "$build" --target help | grep -q '^gpsclock_bench_spine:'; then
    targets+=(gpsclock_bench_spine)
  fi
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
  GPSCLOCK_BENCH_WITHOUT_CLOCK_RIGHT=1 exec_without_clock_right "$self" "$@"
fi
# Set by hand instead of by the line above, the variable proves nothing: check.
require_no_clock_right

if [ "$quick" -eq 1 ]; then
  fill_repeats=11 latency_count=300 cpu_seconds=30 rss_a=40 rss_b=120 accuracy_seeds=5
else
  fill_repeats=31 latency_count=1000 cpu_seconds=60 rss_a=60 rss_b=600 accuracy_seeds=20
fi
spine_reps=15
cpu_warmup=3
gpsd_bin=$(command -v gpsd || echo /usr/sbin/gpsd)

# --- the run ------------------------------------------------------------------------------
export TZ=CET-1 QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
bin=$build/bin
logs=$build/bench-logs
rm -rf "$logs"
mkdir -p "$logs"
work=$(mktemp -d /tmp/gpsclock-bench-XXXXXX)
chmod 700 "$work"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Run a program after checking once more that no set of the process holds the right to set
# the clock (scripts/no-clock-right.sh). nocap execs (capsh and its shell exec in turn), so
# $! is the program's PID: use it only in the background. nocap_wait runs it as a command
# and returns its status.
nocap() { exec_without_clock_right "$@"; }
nocap_wait() { without_clock_right "$@"; }

declare -A fig goal limit

# The CPU that the pinned runs use: the last one this process may run on.
pin_cpu=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',-' '\n\n' | tail -1)

# decode_ns and cycle_ns: the spine's Google Benchmark program pinned to one CPU, its
# repetitions interleaved at random, medians; first, before the memory runs start.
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

# The cycle as RxBuffer fills to its bound, pinned as well.
nocap_wait taskset -c "$pin_cpu" "$bin/gpsclock_bench_fill" --repeats "$fill_repeats" \
  >"$logs/fill.out" 2>"$logs/fill.err" || true
for k in cycle_ns_fill_empty cycle_ns_fill_bound cycle_fill_growth; do
  fig[$k]=$(sed -n "s/^$k: //p" "$logs/fill.out")
done

# Memory, in the background from here on: it is the longest run.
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

# gpsclock-decode beside gpsdecode on a shared log repeated to about 100 MB.
decode_args=()
[ "$quick" -eq 1 ] && decode_args+=(--quick)
GPSCLOCK_BENCH_BUILD_DIR=$build bench/decode_throughput.sh "${decode_args[@]}" \
  >"$logs/decode.out" 2>"$logs/decode.err" || true
fig[decode_mb_s]=$(sed -n 's/^decode_mb_s gpsclock-decode: //p' "$logs/decode.out")
fig[gpsdecode_mb_s]=$(sed -n 's/^decode_mb_s gpsdecode: //p' "$logs/decode.out")

# Latency, both back ends and the machine's floor side by side, each on its own
# pseudo-terminal.
nocap "$bin/gpsclock_bench_latency" --backend floor --port 33 --count "$latency_count" \
  >"$logs/latency-floor.out" 2>"$logs/latency-floor.err" &
lat_floor=$!
nocap "$bin/gpsclock_bench_latency" --backend event --port 31 --count "$latency_count" \
  >"$logs/latency-event.out" 2>"$logs/latency-event.err" &
lat_event=$!
nocap "$bin/gpsclock_bench_latency" --backend direct --port 32 --count "$latency_count" \
  >"$logs/latency-direct.out" 2>"$logs/latency-direct.err" &
lat_direct=$!
wait "$lat_event" "$lat_direct" "$lat_floor" || true
for b in event direct floor; do
  for p in p50 p99; do
    k=latency_${b}_${p}_ms
    fig[$k]=$(sed -n "s/^$k: //p" "$logs/latency-$b.out")
  done
done
ev99=${fig[latency_event_p99_ms]%% *}
fl99=${fig[latency_floor_p99_ms]%% *}
if [[ "$ev99" =~ ^[0-9.]+$ && "$fl99" =~ ^[0-9.]+$ ]] && awk -v f="$fl99" 'BEGIN { exit !(f > 0) }'; then
  fig[latency_event_p99_vs_floor]="$(awk -v e="$ev99" -v f="$fl99" 'BEGIN { printf "%.2f", e / f }') x"
fi

# --- CPU ----------------------------------------------------------------------------------
# The run time in ns of every thread of process $1 so far, the first field of each
# /proc/PID/task/TID/schedstat, into REPLY (empty once the process is gone). Builtins only,
# so the processes of one comparison are read within microseconds of each other. A thread
# that ends within the interval takes its time with it: the programs here keep theirs.
cpu_ns() {
  local f v rest sum=0 any=0
  for f in /proc/"$1"/task/*/schedstat; do
    if read -r v rest 2>/dev/null <"$f"; then
      sum=$((sum + v))
      any=1
    fi
  done
  if [ "$any" -eq 1 ]; then REPLY=$sum; else REPLY=; fi
}
# Reads every process named in the array pids ([role]=pid) into cpu_at[role,$1].
declare -A pids cpu_at
cpu_snapshot() {
  local role
  for role in "${!pids[@]}"; do
    cpu_ns "${pids[$role]}"
    cpu_at[$role,$1]=$REPLY
  done
}
# The run time of `role` between the two snapshots, in ms with three decimals; empty when a
# reading is missing.
cpu_ms() {
  local a=${cpu_at[$1,start]:-} b=${cpu_at[$1,end]:-}
  if [ -z "$a" ] || [ -z "$b" ]; then echo ""; return; fi
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", (b - a) / 1e6 }'
}
ratio() {  # a b -> a / b with two decimals and " x", or n/a
  if [ -n "$1" ] && [ -n "$2" ] && awk -v b="$2" 'BEGIN { exit !(b > 0) }'; then
    echo "$(awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }') x"
  else
    echo "n/a"
  fi
}
# A process that exists and has not ended (a child not yet waited for is a zombie).
alive() {
  local rest state
  read -r rest 2>/dev/null <"/proc/$1/stat" || return 1
  state=${rest##*) }
  state=${state%% *}
  [ "$state" != Z ] && [ "$state" != X ]
}
# Waits up to $2 seconds for the command after them to succeed.
wait_for() {
  local tries=$(($1 * 20)) i
  shift
  for ((i = 0; i < tries; i++)); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  return 1
}
# The RMC sentences a simulator has sent so far (it prints a line for each with --verbose).
sent_count() { grep -c '^sent ' "$1" 2>/dev/null || true; }

# A simulator whose help names --pacing knows the pacing models; one that does not sends
# the 8-byte bursts of the bytes8 model by default, and refuses the other models' options,
# which leaves their figures n/a.
sim_paces=0
if "$bin/gpsclock-sim" --help | grep -q -- '--pacing'; then sim_paces=1; fi
# The simulator's options for each receiver model. hz10 and hz20 (and hz1, their reference
# at the same line speed) keep the 8-byte bursts of bytes8: the most wake-ups per fix a
# line at 115200 baud gives, and the same delivery as the 1 Hz stream.
model_options() {
  local pacing=()
  case $1 in
    bytes8) [ "$sim_paces" -eq 1 ] && pacing=(--pacing bytes8); MODEL_OPTS=("${pacing[@]}") ;;
    uart14) MODEL_OPTS=(--pacing uart14) ;;
    # A USB receiver's line speed is nominal: its sentences cross the bus as fast as they are
    # made, so each 1 ms frame carries up to its 64 bytes (about 7 reads a fix).
    usb) MODEL_OPTS=(--pacing usb --baud 921600) ;;
    hz*)
      [ "$sim_paces" -eq 1 ] && pacing=(--pacing bytes8)
      MODEL_OPTS=(--rate-hz "${1#hz}" --baud 115200 "${pacing[@]}")
      ;;
  esac
}

# Starts gpsclock-sim in the folder $1 as COM$2 under the name $3 (its logs), with the
# options after them: SIM_PID and SIM_DEVICE, or status 1 and the reason in SIM_WHY.
# gpsclock-sim drops its capabilities itself, so the real window, which holds none either,
# may look at its descriptors (to see that it still holds the terminal's master).
start_sim() {
  local home=$1 port=$2 name=$3
  shift 3
  mkdir -p "$home"
  XDG_CONFIG_HOME=$home nocap "$bin/gpsclock-sim" --port "$port" --verbose "$@" \
    >"$logs/sim-$name.out" 2>"$logs/sim-$name.err" &
  SIM_PID=$!
  started+=("$SIM_PID")
  SIM_DEVICE=
  sim_ready() { grep -q '^device: ' "$logs/sim-$name.out" 2>/dev/null || ! alive "$SIM_PID"; }
  wait_for 10 sim_ready || true
  SIM_DEVICE=$(sed -n 's/^device: //p' "$logs/sim-$name.out" | head -1)
  if [ -z "$SIM_DEVICE" ] || ! alive "$SIM_PID"; then
    SIM_WHY="gpsclock-sim ${*}: $(head -1 "$logs/sim-$name.err" 2>/dev/null || true)"
    kill "$SIM_PID" 2>/dev/null || true
    return 1
  fi
}

# gpsd on device $1, its logs under the name $2: GPSD_PID.
start_gpsd() {
  local port=$((20000 + RANDOM % 20000))
  nocap "$gpsd_bin" -N -n -S "$port" -F "$work/gpsd-$2.sock" "$1" \
    >"$logs/gpsd-$2.out" 2>"$logs/gpsd-$2.err" &
  GPSD_PID=$!
  started+=("$GPSD_PID")
}

# Ends the processes given by PID and waits for them.
stop_all() {
  local pid
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
}

# One receiver model: three simulators with the model's options, one each for gpsd and the
# window on the two back ends (gpsclock_bench_form1, offscreen, the fake setter), all
# measured over the same interval once all are connected and warm.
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
declare -A model_cost
model_na() {
  fig[cpu_ratio_event_vs_gpsd_$1]="n/a"
  fig[cpu_ratio_direct_vs_gpsd_$1]="n/a"
  fig[cpu_ms_$1]="n/a: $2"
}
sim_port() { case $1 in gpsd) echo 11 ;; event) echo 12 ;; direct) echo 13 ;; window) echo 14 ;; esac; }

models=(bytes8 uart14 usb hz1 hz10 hz20)
for model in "${models[@]}"; do run_model "$model"; done
for hz in 1 20; do
  if [ -n "${model_cost[hz$hz]:-}" ]; then
    fig[cost_us_per_fix_hz$hz]="${model_cost[hz$hz]} us"
  else
    fig[cost_us_per_fix_hz$hz]="n/a"
  fi
done

# The real window, gpsclock --dry-run on xcb under Xvfb, beside gpsd, on the bytes8 stream.
# Nothing can press Connect from outside but the keyboard: the window opens with the focus
# on Connect, and xdotool gives it the focus and presses Return there. CAggiorna stays off,
# as in the offscreen bench.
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
window_na() {
  fig[cpu_ratio_window_xcb_vs_gpsd]="n/a"
  fig[cpu_ms_window_xcb]="n/a: $1"
}
run_window_xcb

# Accuracy: the rows without jitter and the seeds of --jitter-ms 20, through the window on
# a virtual clock, side by side; after the CPU figures, which the extra windows would
# disturb.
nocap_wait "$bin/gpsclock_bench_accuracy" --seeds "$accuracy_seeds" \
  >"$logs/accuracy.out" 2>"$logs/accuracy.err" || true
for k in accuracy_event_ms accuracy_direct_ms accuracy_jitter20_event_ms \
         accuracy_jitter20_direct_ms; do
  fig[$k]=$(sed -n "s/^$k: //p" "$logs/accuracy.out")
done

wait "$rss_event_pid" "$rss_direct_pid" || true
for b in event direct; do
  fig[rss_growth_kb_$b]=$(sed -n "s/^rss_growth_kb: //p" "$logs/rss-$b.out")
done
# The figure is the larger of the two back ends.
fig[rss_growth_kb]=$(printf '%s\n%s\n' "${fig[rss_growth_kb_event]}" "${fig[rss_growth_kb_direct]}" |
  awk '$1 ~ /^-?[0-9]+$/ { if (!seen || $1 > m) m = $1; seen = 1 } END { if (seen) print m " kB" }')

# --- the goals ----------------------------------------------------------------------------
# goal: the text beside the figure; limit: the number a figure must not pass, when there is
# one, for the "met" column.
set_goal() { goal[$1]=$2; [ -n "${3:-}" ] && limit[$1]=$3; return 0; }
set_goal decode_ns "none (beside decode_ref_ns)"
set_goal cycle_ns "< 1000 ns" 1000
set_goal cycle_fill_growth "flat"
set_goal latency_event_p99_vs_floor "<= 1.5 x" 1.5
set_goal latency_direct_p99_ms "< 33.5 ms" 33.5
for model in bytes8 uart14 hz10 hz20; do
  set_goal "cpu_ratio_event_vs_gpsd_$model" "<= 0.5 x" 0.5
  set_goal "cpu_ratio_direct_vs_gpsd_$model" "<= 1.0 x" 1.0
done
set_goal cpu_ratio_event_vs_gpsd_usb "<= 1.0 x" 1.0
set_goal cpu_ratio_direct_vs_gpsd_usb "none: its 33 ms timer bounds it"
set_goal cpu_ratio_event_vs_gpsd_hz1 "none (hz1 is cost_us_per_fix_hz1's run)"
set_goal cpu_ratio_direct_vs_gpsd_hz1 "none (as above)"
set_goal cpu_ratio_window_xcb_vs_gpsd "<= 1.0 x" 1.0
set_goal cpu_ratio_window_xcb_with_x_vs_gpsd "none (the window and the X server)"
hz1_cost=${fig[cost_us_per_fix_hz1]%% *}
if [[ "$hz1_cost" =~ ^[0-9.]+$ ]]; then
  set_goal cost_us_per_fix_hz20 "<= cost_us_per_fix_hz1 ($hz1_cost us)" "$hz1_cost"
else
  set_goal cost_us_per_fix_hz20 "<= cost_us_per_fix_hz1"
fi
set_goal rss_growth_kb "< 256 kB" 256
set_goal accuracy_event_ms "<= 1 ms" 1
set_goal accuracy_direct_ms "<= 5 ms" 5
set_goal accuracy_jitter20_event_ms "<= J/17 + 20 % + 1 ms (2.18)" 2.18
set_goal accuracy_jitter20_direct_ms "<= J/17 + 20 % + 5 ms (6.18)" 6.18

met() {  # figure -> yes, no, or nothing when it has no number to meet
  local k=$1 v
  [ -n "${limit[$k]:-}" ] || return 0
  v=${fig[$k]:-}
  v=${v%% *}
  [[ "$v" =~ ^-?[0-9.]+$ ]] || return 0
  if awk -v v="$v" -v l="${limit[$k]}" 'BEGIN { exit !(v <= l) }'; then echo yes; else echo no; fi
}

echo
if [ "$quick" -eq 1 ]; then
  echo "# quick run: ${latency_count} sentences per latency figure, ${cpu_seconds} s of CPU per" \
       "model, memory from ${rss_a} s to ${rss_b} s, ${accuracy_seeds} seeds per jitter row" \
       "(a full run: 1000, 60 s, 1 min to 10 min, 20 seeds)"
fi
echo "# CPU: schedstat run time of every thread, the same interval for every process of a line"
printf '%-40s %-22s %-44s %s\n' "# figure" "value" "goal" "met"
for k in decode_ns decode_ref_ns decode_vs_ref cycle_ns cycle_ns_fill_empty cycle_ns_fill_bound \
         cycle_fill_growth decode_mb_s gpsdecode_mb_s \
         latency_event_p50_ms latency_event_p99_ms latency_direct_p50_ms latency_direct_p99_ms \
         latency_floor_p50_ms latency_floor_p99_ms latency_event_p99_vs_floor \
         cpu_ratio_event_vs_gpsd_bytes8 cpu_ratio_event_vs_gpsd_uart14 \
         cpu_ratio_event_vs_gpsd_usb cpu_ratio_event_vs_gpsd_hz10 cpu_ratio_event_vs_gpsd_hz20 \
         cpu_ratio_direct_vs_gpsd_bytes8 cpu_ratio_direct_vs_gpsd_uart14 \
         cpu_ratio_direct_vs_gpsd_usb cpu_ratio_direct_vs_gpsd_hz10 \
         cpu_ratio_direct_vs_gpsd_hz20 cpu_ratio_event_vs_gpsd_hz1 cpu_ratio_direct_vs_gpsd_hz1 \
         cpu_ratio_window_xcb_vs_gpsd cpu_ratio_window_xcb_with_x_vs_gpsd \
         cost_us_per_fix_hz1 cost_us_per_fix_hz20 \
         rss_growth_kb rss_growth_kb_event rss_growth_kb_direct \
         accuracy_event_ms accuracy_direct_ms accuracy_jitter20_event_ms \
         accuracy_jitter20_direct_ms; do
  printf '%-40s %-22s %-44s %s\n' "$k:" "${fig[$k]:-n/a}" "${goal[$k]:-}" "$(met "$k")"
done
echo "# the CPU behind the ratios:"
for k in "${models[@]/#/cpu_ms_}" cpu_ms_window_xcb; do
  echo "$k: ${fig[$k]:-n/a}"
done
echo "# details in $logs"
