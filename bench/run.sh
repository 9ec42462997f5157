#!/usr/bin/env bash
# Measures the performance figures side by side with gpsd in one run and prints one line per
# figure, "name: value unit". Installs what is missing (gpsd from Debian, with a policy-rc.d
# that keeps the package from starting its service), builds the default preset's bench
# programs, pins TZ=CET-1 and runs them. The clock is never set: the window runs with the
# fake setter, and every program here runs without CAP_SYS_TIME.
# Usage: bench/run.sh [--quick]    (--quick: fewer samples and shorter runs, under 5 minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: bench/run.sh [--quick]" >&2; exit 2 ;;
esac

if [ "$quick" -eq 1 ]; then
  spine_reps=5 fill_repeats=11 latency_count=300 cpu_seconds=30 rss_a=40 rss_b=120 accuracy_seeds=5
else
  spine_reps=15 fill_repeats=31 latency_count=1000 cpu_seconds=60 rss_a=60 rss_b=600 accuracy_seeds=20
fi
cpu_warmup=3

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# --- what the run needs -------------------------------------------------------------------
scripts/deps.sh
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
gpsd_bin=$(command -v gpsd || echo /usr/sbin/gpsd)

# GPSCLOCK_BENCH_BUILD_DIR builds elsewhere than the default preset's build/ (same type).
build=${GPSCLOCK_BENCH_BUILD_DIR:-$root/build}
if [ -n "${GPSCLOCK_BENCH_BUILD_DIR:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
else
  cmake --preset default >/dev/null
fi
targets=(gpsclock-sim gpsclock_bench_fill gpsclock_bench_latency gpsclock_bench_noise
         gpsclock_bench_form1 gpsclock_bench_accuracy)
if cmake --build "$build" --target help | grep -q '^gpsclock_bench_spine:'; then
  targets+=(gpsclock_bench_spine)
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

# --- the run ------------------------------------------------------------------------------
export TZ=CET-1 QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
bin=$build/bin
logs=$build/bench-logs
rm -rf "$logs"
mkdir -p "$logs"
work=$(mktemp -d /tmp/gpsclock-bench-XXXXXX)
started=()
cleanup() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Runs a program without the right to set the clock, after checking the five capability sets
# (scripts/no-clock-right.sh). It execs (capsh and its shell exec in turn), so $! is the
# program's PID: use it only in the background or in a subshell.
. scripts/no-clock-right.sh
nocap() { exec_without_clock_right "$@"; }

declare -A fig

# The first device the simulator prints.
sim_device() {
  local out=$1 i
  for i in $(seq 100); do
    if grep -q '^device: ' "$out" 2>/dev/null; then sed -n 's/^device: //p' "$out" | head -1; return 0; fi
    sleep 0.05
  done
  return 1
}

# Memory first, in the background: it is the longest and nothing else disturbs it.
rss_run() {
  local backend=$1 port=$2 home="$work/rss-$1"
  mkdir -p "$home"
  XDG_CONFIG_HOME=$home nocap "$bin/gpsclock_bench_noise" --port "$port" --rate 2000 \
    --seconds $((rss_b + 30)) \
    >"$logs/noise-$backend.out" 2>"$logs/noise-$backend.err" &
  local feeder=$!
  started+=("$feeder")
  sleep 0.5
  (cd "$home" && XDG_CONFIG_HOME=$home nocap "$bin/gpsclock_bench_form1" --backend "$backend" \
     --port "$port" --rss-at "$rss_a,$rss_b" >"$logs/rss-$backend.out" 2>"$logs/rss-$backend.err") || true
  kill "$feeder" 2>/dev/null || true
}
rss_run event 21 &
rss_event_pid=$!
rss_run direct 22 &
rss_direct_pid=$!

# decode_ns and cycle_ns: the spine's Google Benchmark program, medians of its repetitions.
bench_median() {  # file, pattern in the benchmark's name -> median real time in ns
  awk -v pat="$2" '
    /"name":/ { name = $0; sub(/.*"name": *"/, "", name); sub(/".*/, "", name) }
    /"aggregate_name":/ { agg = $0; sub(/.*"aggregate_name": *"/, "", agg); sub(/".*/, "", agg) }
    /"real_time":/ { t = $0; sub(/.*"real_time": */, "", t); sub(/,.*/, "", t) }
    /"time_unit":/ { u = $0; sub(/.*"time_unit": *"/, "", u); sub(/".*/, "", u)
      if (agg == "median" && index(name, pat) > 0 && !done) {
        f = (u == "us") ? 1000 : (u == "ms") ? 1e6 : (u == "s") ? 1e9 : 1
        printf "%.0f\n", t * f; done = 1 }
      agg = "" }' "$1"
}
if [ -x "$bin/gpsclock_bench_spine" ]; then
  "$bin/gpsclock_bench_spine" --benchmark_format=json --benchmark_repetitions="$spine_reps" \
    --benchmark_report_aggregates_only=true >"$logs/spine.json" 2>"$logs/spine.err" || true
  d=$(bench_median "$logs/spine.json" DecodeRmc)
  # The steady stream; the never-completing case is the fill curve's.
  c=$(bench_median "$logs/spine.json" ReceiveCycle/never_completes:0)
  [ -n "$c" ] || c=$(bench_median "$logs/spine.json" ReceiveCycle)
  fig[decode_ns]="${d:-n/a} ns"
  fig[cycle_ns]="${c:-n/a} ns"
else
  fig[decode_ns]="n/a (gpsclock_bench_spine not built)"
  fig[cycle_ns]="n/a (gpsclock_bench_spine not built)"
fi

# The cycle as RxBuffer fills to its bound.
"$bin/gpsclock_bench_fill" --repeats "$fill_repeats" >"$logs/fill.out" 2>"$logs/fill.err" || true
for k in cycle_ns_fill_empty cycle_ns_fill_bound cycle_fill_growth; do
  fig[$k]=$(sed -n "s/^$k: //p" "$logs/fill.out")
done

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

# CPU: three identical simulator streams, one each for gpsd and the two back ends.
sim_seconds=$((cpu_warmup + cpu_seconds + 10))
for who in gpsd event direct; do
  mkdir -p "$work/cpu-$who"
done
sim_port() { case $1 in gpsd) echo 11 ;; event) echo 12 ;; direct) echo 13 ;; esac; }
for who in gpsd event direct; do
  XDG_CONFIG_HOME=$work/cpu-$who nocap "$bin/gpsclock-sim" --port "$(sim_port $who)" \
    --seconds "$sim_seconds" >"$logs/sim-$who.out" 2>"$logs/sim-$who.err" &
  started+=("$!")
done
gpsd_dev=$(sim_device "$logs/sim-gpsd.out")
gpsd_port=$((20000 + RANDOM % 20000))
nocap "$gpsd_bin" -N -n -S "$gpsd_port" -F "$work/gpsd.sock" "$gpsd_dev" \
  >"$logs/gpsd.out" 2>"$logs/gpsd.err" &
gpsd_pid=$!
started+=("$gpsd_pid")
for b in event direct; do
  sim_device "$logs/sim-$b.out" >/dev/null
  (cd "$work/cpu-$b" && XDG_CONFIG_HOME=$work/cpu-$b nocap "$bin/gpsclock_bench_form1" \
     --backend "$b" --port "$(sim_port $b)" --warmup "$cpu_warmup" --seconds "$cpu_seconds" \
     >"$logs/cpu-$b.out" 2>"$logs/cpu-$b.err") &
  eval "cpu_${b}_pid=\$!"
done
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo ""; }
sleep "$cpu_warmup"
gpsd_t0=$(ticks "$gpsd_pid")
sleep "$cpu_seconds"
gpsd_t1=$(ticks "$gpsd_pid")
kill "$gpsd_pid" 2>/dev/null || true
wait "$cpu_event_pid" "$cpu_direct_pid" || true
hz=$(getconf CLK_TCK)
if [ -n "$gpsd_t0" ] && [ -n "$gpsd_t1" ]; then
  gpsd_cpu=$(awk -v a="$gpsd_t0" -v b="$gpsd_t1" -v hz="$hz" 'BEGIN { printf "%.4f", (b - a) / hz }')
else
  gpsd_cpu=""
fi
fig[gpsd_cpu_s]="${gpsd_cpu:-n/a} s"
for b in event direct; do
  mine=$(sed -n "s/^form1_cpu_s_$b: \([0-9.]*\) s/\1/p" "$logs/cpu-$b.out")
  fig[form1_cpu_s_$b]="${mine:-n/a} s"
  if [ -n "$mine" ] && [ -n "$gpsd_cpu" ] && awk -v g="$gpsd_cpu" 'BEGIN { exit !(g > 0) }'; then
    fig[cpu_ratio_${b}_vs_gpsd]="$(awk -v m="$mine" -v g="$gpsd_cpu" 'BEGIN { printf "%.2f", m / g }') x"
  else
    fig[cpu_ratio_${b}_vs_gpsd]="n/a"
  fi
done

# Accuracy: the rows without jitter and the seeds of --jitter-ms 20, through the window on
# a virtual clock, side by side; after the CPU figures, which the extra windows would
# disturb.
nocap "$bin/gpsclock_bench_accuracy" --seeds "$accuracy_seeds" \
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

echo
if [ "$quick" -eq 1 ]; then
  echo "# quick run: ${latency_count} sentences per latency figure, ${cpu_seconds} s of CPU," \
       "memory from ${rss_a} s to ${rss_b} s, ${accuracy_seeds} seeds per jitter row" \
       "(a full run: 1000, 60 s, 1 min to 10 min, 20 seeds)"
fi
for k in decode_ns cycle_ns cycle_ns_fill_empty cycle_ns_fill_bound cycle_fill_growth \
         decode_mb_s gpsdecode_mb_s \
         latency_event_p50_ms latency_event_p99_ms latency_direct_p50_ms latency_direct_p99_ms \
         latency_floor_p50_ms latency_floor_p99_ms \
         cpu_ratio_event_vs_gpsd cpu_ratio_direct_vs_gpsd form1_cpu_s_event form1_cpu_s_direct \
         gpsd_cpu_s rss_growth_kb rss_growth_kb_event rss_growth_kb_direct \
         accuracy_event_ms accuracy_direct_ms accuracy_jitter20_event_ms \
         accuracy_jitter20_direct_ms; do
  echo "$k: ${fig[$k]:-n/a}"
done
echo "# details in $logs"
