# What every bench script shares; source it: . "$(dirname "$0")/../lib.sh" (bench/run.sh:
# . "$(dirname "$0")/lib.sh"). A figure script calls bench_init first, then bench_rounds with
# a function that measures one round and the figures it sets (fig[NAME]=VALUE), and ends with
# bench_report NAME...; bench/run.sh runs them all.
#
#   bench_init [gpsd] [x11] -- "$@"   reads --quick, --rounds N and --record; on the first
#                 pass installs what is missing (gpsd from Debian with a policy-rc.d that keeps
#                 the package from starting its service; Xvfb and xdotool for the real window),
#                 builds the bench programs and runs the calling script again without the
#                 right to set the clock; on that second pass checks that the right is gone and
#                 sets up the run: TZ=CET-1, the sample sizes, $bin, $logs, a private $work
#                 folder removed at the end
#   bench_rounds FN NAME...   runs FN once a round ($rounds of them, 3 unless --rounds says
#                 more); FN sets fig[NAME] for its round. Inside FN, $round is the round's number
#                 and bench_order ITEM... puts the items into `ordered` as given in odd rounds
#                 and reversed in even ones: the order in which a round starts (and reads) the
#                 processes it compares. Afterwards fig[NAME] is the median of the rounds,
#                 with its spread (the smallest and largest round) beside it
#   bench_report NAME...   writes the figures to $logs/figures/<script>.tsv and, when the
#                 script runs alone, prints them with their goals and spreads, each flagged
#                 MOVED when it has moved by more than its spread since the last quoted run
#                 (bench/last-figures.tsv); with --record it writes them there
#
# The clock is never set: every program runs without the right (nocap, nocap_wait), the window
# benches use the fake setter and the real window runs with --dry-run.
#
# Every CPU figure comes from one instrument, the scheduler's own account of each thread's run
# time (/proc/PID/task/*/schedstat, in ns), read for every process of a comparison at the start
# and the end of the same interval; a ratio is taken within one round, then the rounds'
# ratios give the median.

# The variables set here are for the scripts that source this file.
# shellcheck disable=SC2034

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$bench_root/scripts/no-clock-right.sh"
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# GPSCLOCK_BENCH_BUILD_DIR builds elsewhere than the default preset's build/ (same type).
build=${GPSCLOCK_BENCH_BUILD_DIR:-$bench_root/build}
bin=$build/bin
logs=$build/bench-logs

declare -A fig goal limit
# Per figure: the smallest and largest round, how many rounds gave a number and how many ran.
declare -A spread_lo spread_hi rounds_with rounds_run round_values
# The last quoted run; bench_record_all: bench/run.sh rewrites the whole of it.
last_figures=$bench_root/bench/last-figures.tsv
bench_record_all=0

# gpsd from Debian, never started by its package.
bench_install_gpsd() {
  command -v gpsd >/dev/null 2>&1 || [ -x /usr/sbin/gpsd ] && return 0
  # The package would start its service; policy-rc.d exit 101 forbids that during the
  # install. Whatever policy-rc.d was there before comes back afterwards.
  local policy=/usr/sbin/policy-rc.d saved had_policy=0
  saved=$(mktemp)
  if [ -e "$policy" ]; then as_root cp -p "$policy" "$saved"; had_policy=1; fi
  _bench_restore_policy() {
    if [ "$had_policy" -eq 1 ]; then as_root cp -p "$saved" "$policy"; else as_root rm -f "$policy"; fi
    rm -f "$saved"
  }
  trap _bench_restore_policy EXIT
  printf '#!/bin/sh\nexit 101\n' | as_root tee "$policy" >/dev/null
  as_root chmod 755 "$policy"
  echo "bench: installing gpsd"
  as_root apt-get -o DPkg::Lock::Timeout=600 update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends gpsd
  _bench_restore_policy
  trap - EXIT
}

# The default preset's bench programs (the spine's only when Google Benchmark was found).
bench_build() {
  if [ -n "${GPSCLOCK_BENCH_BUILD_DIR:-}" ]; then
    cmake -S "$bench_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  else
    (cd "$bench_root" && cmake --preset default >/dev/null)
  fi
  local targets=(gpsclock gpsclock-sim gpsclock_bench_fill gpsclock_bench_latency
                 gpsclock_bench_noise gpsclock_bench_form1 gpsclock_bench_accuracy
                 gpsclock_bench_history gpsclock_bench_burst_row gpsclock_bench_burst_model
                 gpsclock_bench_floor)
  if cmake --build "$build" --target help | grep -q '^gpsclock_bench_spine:'; then
    targets+=(gpsclock_bench_spine)
  fi
  cmake --build "$build" -j 4 --target "${targets[@]}"
}

bench_usage() {
  echo "usage: ${bench_name} [--quick] [--rounds N] [--record]${bench_more_usage:+ $bench_more_usage}" >&2
  exit 2
}

bench_init() {
  local needs=() arg
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do needs+=("$1"); shift; done
  [ "${1:-}" = "--" ] && shift
  bench_self=$(realpath "$0")
  bench_name=${bench_self#"$bench_root"/}
  quick=0 rounds=3 record=0
  bench_args=()
  bench_command="$bench_name${*:+ $*}"
  local rest=("$@")
  while [ "${#rest[@]}" -gt 0 ]; do
    arg=${rest[0]}
    rest=("${rest[@]:1}")
    case "$arg" in
      --quick) quick=1 ;;
      --record) record=1 ;;
      --rounds=*) rounds=${arg#--rounds=} ;;
      --rounds)
        [ "${#rest[@]}" -gt 0 ] || bench_usage
        rounds=${rest[0]}
        rest=("${rest[@]:1}")
        ;;
      --*) bench_usage ;;
      *) bench_args+=("$arg") ;;
    esac
  done
  # A median and a spread need three rounds at least.
  if ! [[ "$rounds" =~ ^[0-9]+$ ]] || [ "$rounds" -lt 3 ]; then bench_usage; fi

  # What the run needs, then the calling script once more without the right.
  if [ -z "${GPSCLOCK_BENCH_WITHOUT_CLOCK_RIGHT:-}" ]; then
    local need x11=0
    for need in "${needs[@]}"; do
      case "$need" in
        gpsd) bench_install_gpsd ;;
        x11) x11=1 ;;
      esac
    done
    if [ "$x11" -eq 1 ]; then "$bench_root/scripts/deps.sh" xvfb xdotool; fi
    bench_build
    GPSCLOCK_BENCH_WITHOUT_CLOCK_RIGHT=1 exec_without_clock_right "$bench_self" "$@"
  fi
  # Set by hand instead of by the line above, the variable proves nothing: check.
  # shellcheck disable=SC2119  # this process's own status, the default
  require_no_clock_right

  if [ "$quick" -eq 1 ]; then
    fill_repeats=11 latency_count=300 cpu_seconds=30 rss_a=40 rss_b=120 accuracy_seeds=5
    spine_reps=5 decode_repeats=1
  else
    fill_repeats=31 latency_count=1000 cpu_seconds=60 rss_a=60 rss_b=600 accuracy_seeds=20
    spine_reps=15 decode_repeats=3
  fi
  cpu_warmup=3
  gpsd_bin=$(command -v gpsd || echo /usr/sbin/gpsd)

  export TZ=CET-1 QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
  mkdir -p "$logs/figures"
  rm -f "$logs/figures/$(basename "$bench_self" .sh).notes"
  work=$(mktemp -d /tmp/gpsclock-bench-XXXXXX)
  chmod 700 "$work"
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  started=()
  trap bench_cleanup EXIT
  # The CPU that the pinned runs use: the last one this process may run on.
  # shellcheck disable=SC2020  # a list's commas and a range's dash alike end a number
  pin_cpu=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',-' '\n\n' | tail -1)
}

bench_cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# Run a program after checking once more that no set of the process holds the right to set
# the clock (scripts/no-clock-right.sh). nocap execs (capsh and its shell exec in turn), so
# $! is the program's PID: use it only in the background. nocap_wait runs it as a command
# and returns its status.
nocap() { exec_without_clock_right "$@"; }
nocap_wait() { without_clock_right "$@"; }

# --- processes ----------------------------------------------------------------------------
# A process that exists and has not ended (a child not yet waited for is a zombie).
alive() {
  local rest state
  read -r rest 2>/dev/null <"/proc/$1/stat" || return 1
  state=${rest##*) }
  state=${state%% *}
  [ "$state" != Z ] && [ "$state" != X ]
}
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local tries=$(($1 * 20)) i
  shift
  for ((i = 0; i < tries; i++)); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  return 1
}
# Presses Connect in the real window: waits up to 20 s for the window of process $1 to show on
# display $2, presses Return in it (Connect has the focus) and waits up to 10 s for the
# process to hold the device $3. Fails when no window showed or it never held the device.
xcb_connect() {
  local window=$1 display=$2 device=$3 wid
  wid=$(DISPLAY=$display timeout 20 xdotool search --sync --onlyvisible --pid "$window" \
          2>>"$logs/xdotool.err" | head -1) || true
  [ -n "$wid" ] || return 1
  DISPLAY=$display timeout 10 xdotool windowfocus --sync "$wid" key Return \
    2>>"$logs/xdotool.err" || true
  wait_for 10 holds_fd "$window" "$device"
}
# Whether process $1 has the file $2 open.
holds_fd() {
  local fd
  for fd in /proc/"$1"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$2" ] && return 0
  done
  return 1
}
# Ends the processes given by PID and waits for them.
stop_all() {
  local pid
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
}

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
# Reads the processes named in the array pids ([role]=pid) into cpu_at[role,$1], in the
# order of the roles after $1 (all of them, in any order, when none is named). Read the end in
# the order of the start, so every process's interval has the same length.
declare -A pids cpu_at
cpu_snapshot() {
  local at=$1 role
  shift
  local roles=("$@")
  [ "${#roles[@]}" -gt 0 ] || roles=("${!pids[@]}")
  for role in "${roles[@]}"; do
    cpu_ns "${pids[$role]}"
    cpu_at[$role,$at]=$REPLY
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

# --- receivers: gpsclock-sim and gpsd -----------------------------------------------------
# The COM port each role's simulator is linked as.
sim_port() { case $1 in gpsd) echo 11 ;; event) echo 12 ;; direct) echo 13 ;; window) echo 14 ;; esac; }

# The RMC sentences a simulator has sent so far (it prints a line for each with --verbose).
sent_count() { grep -c '^sent ' "$1" 2>/dev/null || true; }

# The simulator's options for receiver model $1 into MODEL_OPTS. A simulator whose help names
# --pacing knows the pacing models; one that does not sends the 8-byte bursts of the bytes8
# model by default, and refuses the other models' options, which leaves their figures n/a.
# hz10 and hz20 (and hz1, their reference at the same line speed) keep the 8-byte bursts of
# bytes8: the most wake-ups per fix a line at 115200 baud gives, and the same delivery as the
# 1 Hz stream.
model_options() {
  local pacing=()
  if [ -z "${sim_paces:-}" ]; then
    sim_paces=0
    if "$bin/gpsclock-sim" --help | grep -q -- '--pacing'; then sim_paces=1; fi
  fi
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

# --- figures and goals --------------------------------------------------------------------
# Every figure in the order the report lists them.
bench_all_figures=(
  decode_ns decode_ref_ns decode_vs_ref cycle_ns cycle_ns_fill_empty cycle_ns_fill_bound
  cycle_fill_growth decode_mb_s gpsdecode_mb_s
  latency_event_p50_ms latency_event_p99_ms latency_direct_p50_ms latency_direct_p99_ms
  latency_floor_p50_ms latency_floor_p99_ms latency_event_p99_vs_floor
  cpu_ratio_event_vs_gpsd_bytes8 cpu_ratio_event_vs_gpsd_uart14
  cpu_ratio_event_vs_gpsd_usb cpu_ratio_event_vs_gpsd_hz10 cpu_ratio_event_vs_gpsd_hz20
  cpu_ratio_direct_vs_gpsd_bytes8 cpu_ratio_direct_vs_gpsd_uart14
  cpu_ratio_direct_vs_gpsd_usb cpu_ratio_direct_vs_gpsd_hz10
  cpu_ratio_direct_vs_gpsd_hz20 cpu_ratio_event_vs_gpsd_hz1 cpu_ratio_direct_vs_gpsd_hz1
  cpu_ratio_window_xcb_vs_gpsd cpu_ratio_window_xcb_with_x_vs_gpsd
  cost_us_per_fix_hz1 cost_us_per_fix_hz20
  history_extra_cpu_ms_hz1 history_extra_cpu_ms_hz20 history_repaint_cpu_ms_hz1
  history_repaint_cpu_ms_hz20 history_refresh_thread_ms_hz1 history_repaint_thread_ms_hz1
  history_refresh_thread_ms_hz20 history_repaint_thread_ms_hz20
  history_refresh_paint_thread_ms_hz1 history_refresh_own_thread_ms_hz1
  history_refresh_paint_thread_ms_hz20 history_refresh_own_thread_ms_hz20 history_cpu_ms_hz1_closed
  history_cpu_ms_hz1_open history_cpu_ms_hz1_repaint history_cpu_ms_hz20_closed
  history_cpu_ms_hz20_open history_cpu_ms_hz20_repaint
  rss_growth_kb rss_growth_kb_event rss_growth_kb_direct
  accuracy_event_ms accuracy_direct_ms accuracy_jitter20_event_ms
  accuracy_jitter20_direct_ms
  burst_filtered_event_ms burst_filtered_direct_ms burst_fix_late_over_block_event_ms
  burst_fix_late_over_block_direct_ms burst_fix_ahead_event_ms burst_fix_ahead_direct_ms
  burst_rows_missing
)
# The receiver models of the CPU figures, and the lines behind their ratios: each back end's
# and gpsd's run time and the fixes sent, per model and for the real window.
bench_models=(bytes8 uart14 usb hz1 hz10 hz20)
bench_cpu_details=()
for _model in "${bench_models[@]}"; do
  bench_cpu_details+=("cpu_ms_event_$_model" "cpu_ms_direct_$_model" "cpu_ms_gpsd_$_model"
                      "fixes_$_model")
done
unset _model
bench_cpu_details+=(cpu_ms_window_xcb cpu_ms_xvfb_xcb cpu_ms_gpsd_xcb fixes_xcb)
is_detail() { [[ $1 == cpu_ms_* || $1 == fixes_* ]]; }

# goal: the text beside the figure; limit: the number a figure must not pass, when there is
# one, for the "met" column.
set_goal() { goal[$1]=$2; [ -n "${3:-}" ] && limit[$1]=$3; return 0; }
bench_goals() {
  set_goal decode_ns "none (beside decode_ref_ns)"
  set_goal cycle_ns "< 1000 ns" 1000
  set_goal cycle_fill_growth "flat"
  set_goal latency_event_p99_vs_floor "<= 1.5 x" 1.5
  set_goal latency_direct_p99_ms "< 33.5 ms" 33.5
  set_goal cpu_ratio_event_vs_gpsd_bytes8 "<= 0.4 x" 0.4
  set_goal cpu_ratio_event_vs_gpsd_uart14 "<= 0.55 x" 0.55
  set_goal cpu_ratio_event_vs_gpsd_usb "<= 2.0 x" 2.0
  set_goal cpu_ratio_event_vs_gpsd_hz1 "<= 0.9 x (1 Hz at 115200)" 0.9
  set_goal cpu_ratio_direct_vs_gpsd_bytes8 "<= 1.0 x" 1.0
  set_goal cpu_ratio_direct_vs_gpsd_uart14 "<= 1.5 x" 1.5
  local model
  for model in hz10 hz20; do
    set_goal "cpu_ratio_event_vs_gpsd_$model" "<= 0.4 x" 0.4
    set_goal "cpu_ratio_direct_vs_gpsd_$model" "<= 0.4 x" 0.4
  done
  set_goal cpu_ratio_direct_vs_gpsd_usb "none: its 33 ms timer bounds it"
  set_goal cpu_ratio_direct_vs_gpsd_hz1 "none (cost_us_per_fix_hz1's run)"
  set_goal cpu_ratio_window_xcb_vs_gpsd "<= 1.0 x" 1.0
  set_goal cpu_ratio_window_xcb_with_x_vs_gpsd "none (the window and the X server)"
  local hz1_cost=${fig[cost_us_per_fix_hz1]:-}
  hz1_cost=${hz1_cost%% *}
  if [[ "$hz1_cost" =~ ^[0-9.]+$ ]]; then
    set_goal cost_us_per_fix_hz20 "<= cost_us_per_fix_hz1 ($hz1_cost us)" "$hz1_cost"
  else
    set_goal cost_us_per_fix_hz20 "<= cost_us_per_fix_hz1"
  fi
  # The history's extra is bounded by a repaint a second of its chart, measured beside it.
  local hz repaint_ms
  for hz in hz1 hz20; do
    repaint_ms=${fig[history_repaint_cpu_ms_$hz]:-}
    repaint_ms=${repaint_ms%% *}
    if [[ "$repaint_ms" =~ ^-?[0-9.]+$ ]]; then
      set_goal "history_extra_cpu_ms_$hz" "<= a chart repaint a second ($repaint_ms ms)" \
        "$repaint_ms"
    else
      set_goal "history_extra_cpu_ms_$hz" "<= a chart repaint a second"
    fi
  done
  set_goal history_repaint_cpu_ms_hz1 "none (the extra's bound)"
  set_goal history_repaint_cpu_ms_hz20 "none (the extra's bound)"
  # The same bound within one process: the refresh's thread time against a repaint's.
  for hz in hz1 hz20; do
    repaint_ms=${fig[history_repaint_thread_ms_$hz]:-}
    repaint_ms=${repaint_ms%% *}
    if [[ "$repaint_ms" =~ ^[0-9.]+$ ]]; then
      set_goal "history_refresh_thread_ms_$hz" "<= a chart repaint's thread time ($repaint_ms ms)" \
        "$repaint_ms"
    else
      set_goal "history_refresh_thread_ms_$hz" "<= a chart repaint's thread time"
    fi
    set_goal "history_repaint_thread_ms_$hz" "none (the refresh's bound)"
    set_goal "history_refresh_paint_thread_ms_$hz" "none (the refresh's paints)"
    set_goal "history_refresh_own_thread_ms_$hz" "none (the refresh's own code)"
  done
  set_goal rss_growth_kb "< 256 kB" 256
  set_goal accuracy_event_ms "<= 1 ms" 1
  set_goal accuracy_direct_ms "<= 5 ms" 5
  set_goal accuracy_jitter20_event_ms "<= J/17 + 20 % + 1 ms (2.18)" 2.18
  set_goal accuracy_jitter20_direct_ms "<= J/17 + 20 % + 5 ms (6.18)" 6.18
  set_goal burst_filtered_event_ms "<= 2 ms from -start" 2
  set_goal burst_filtered_direct_ms "<= 6 ms from -start" 6
  set_goal burst_fix_late_over_block_event_ms "<= 0 ms (a FIFO block)" 0
  set_goal burst_fix_late_over_block_direct_ms "<= 0 ms (a poll, 33 ms)" 0
  set_goal burst_fix_ahead_event_ms "<= 2 ms ahead of -start" 2
  set_goal burst_fix_ahead_direct_ms "<= 6 ms ahead of -start" 6
  set_goal burst_rows_missing "0 (no row without its update)" 0
}

# --- rounds -------------------------------------------------------------------------------
# The items given, in the order of this round, into the array `ordered`: as given in odd
# rounds, reversed in even ones.
bench_order() {
  ordered=("$@")
  if [ $((round % 2)) -eq 0 ]; then
    local i
    ordered=()
    for ((i = $#; i >= 1; i--)); do ordered+=("${!i}"); done
  fi
}

# Numbers, one a line -> "median min max", printed with as many decimals as the most precise
# of them (the median of an even count is the mean of the middle two).
bench_median_spread() {
  sort -g | awk '
    { v[NR] = $1; p = index($1, "."); d = p ? length($1) - p : 0; if (d > dec) dec = d }
    END {
      if (NR == 0) exit 1
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      f = "%." dec "f"
      printf f " " f " " f "\n", m, v[1], v[NR] }'
}

# A figure's value as a number and a unit: "0.59 x" -> BENCH_NUM=0.59 BENCH_UNIT=x; status 1
# for anything that does not start with a number ("n/a", a reason).
bench_split_value() {
  BENCH_NUM='' BENCH_UNIT=''
  [[ "$1" =~ ^(-?[0-9]+(\.[0-9]+)?)( (.*))?$ ]] || return 1
  BENCH_NUM=${BASH_REMATCH[1]}
  BENCH_UNIT=${BASH_REMATCH[4]}
}

# The rounds' values of figure $1 (round_values, one a line) into its median (fig), spread
# and counts. A figure no round gave a number keeps the first round's reason.
bench_summarize() {
  local k=$1 v why='' unit='' nums=() med lo hi
  while IFS= read -r v; do
    [ -n "$v" ] || continue
    if bench_split_value "$v"; then
      nums+=("$BENCH_NUM")
      unit=$BENCH_UNIT
    elif [ -z "$why" ]; then
      why=$v
    fi
  done <<<"${round_values[$k]:-}"
  rounds_with[$k]=${#nums[@]}
  spread_lo[$k]='' spread_hi[$k]=''
  if [ "${#nums[@]}" -eq 0 ]; then
    fig[$k]=${why:-n/a}
    return
  fi
  read -r med lo hi < <(printf '%s\n' "${nums[@]}" | bench_median_spread)
  fig[$k]="$med${unit:+ $unit}"
  spread_lo[$k]=$lo
  spread_hi[$k]=$hi
}

bench_rounds() {
  local fn=$1 k
  shift
  for k in "$@"; do round_values[$k]=; done
  for ((round = 1; round <= rounds; round++)); do
    for k in "$@"; do unset "fig[$k]"; done
    "$fn"
    for k in "$@"; do round_values[$k]+="${fig[$k]:-n/a}"$'\n'; done
  done
  for k in "$@"; do
    rounds_run[$k]=$rounds
    bench_summarize "$k"
  done
}

# --- the report ---------------------------------------------------------------------------
met() {  # figure -> yes (every round), median (the median, not every round), no, or nothing
  local k=$1
  [ -n "${limit[$k]:-}" ] && [ -n "${spread_hi[$k]:-}" ] || return 0
  bench_split_value "${fig[$k]}" || return 0
  awk -v m="$BENCH_NUM" -v hi="${spread_hi[$k]}" -v l="${limit[$k]}" \
    'BEGIN { print (hi <= l) ? "yes" : (m <= l) ? "median" : "no" }'
}

spread_text() {  # figure -> "min-max", "min..max" when either is negative, and the rounds
  local k=$1 lo=${spread_lo[$1]:-} hi=${spread_hi[$1]:-} sep=- text=
  if [ -n "$lo" ]; then
    [[ $lo == -* || $hi == -* ]] && sep=..
    text=$lo$sep$hi
  fi
  if [ -n "${rounds_run[$k]:-}" ] && [ "${rounds_with[$k]:-0}" -lt "${rounds_run[$k]}" ]; then
    text+="${text:+ }(${rounds_with[$k]:-0} of ${rounds_run[$k]} rounds)"
  fi
  echo "$text"
}

# The last quoted run, as bench_record wrote it.
declare -A last_value last_lo last_hi last_date last_command
bench_load_last() {
  local k v lo hi n date command
  [ -f "$last_figures" ] || return 0
  while IFS=$'\t' read -r k v lo hi n date command; do
    [[ -z "$k" || $k == \#* ]] && continue
    last_value[$k]=$v last_lo[$k]=$lo last_hi[$k]=$hi
    last_date[$k]=$date last_command[$k]=$command
  done <"$last_figures"
}

# Whether figure $1 has moved since the last quoted run, into REPLY: "MOVED (was ...)" when its
# median and the last one's are further apart than the wider of the two spreads, "held"
# when not, nothing when either run has no number for it.
bench_moved() {
  local k=$1 now
  REPLY=
  [ -n "${last_lo[$k]:-}" ] && [ -n "${spread_lo[$k]:-}" ] || return 0
  bench_split_value "${fig[$k]}" || return 0
  now=$BENCH_NUM
  bench_split_value "${last_value[$k]}" || return 0
  if awk -v m="$now" -v lo="${spread_lo[$k]}" -v hi="${spread_hi[$k]}" -v lm="$BENCH_NUM" \
    -v llo="${last_lo[$k]}" -v lhi="${last_hi[$k]}" 'BEGIN {
      d = m - lm; if (d < 0) d = -d
      w = hi - lo; if (lhi - llo > w) w = lhi - llo
      exit !(d > w + 1e-9) }'; then
    REPLY="MOVED (was ${last_value[$k]}, ${last_lo[$k]}-${last_hi[$k]})"
  else
    REPLY=held
  fi
}

# The table of the figures named: median, spread, goal, whether it is met, and whether it has
# moved since the last quoted run; then the lines behind the CPU ratios and the summary.
bench_print() {
  local k pass moved=() compared=0
  row() { printf '%-40s %-14s %-22s %-36s %-7s %s\n' "$@"; }
  bench_goals
  bench_load_last
  echo
  if [ "$quick" -eq 1 ]; then
    echo "# quick run: ${latency_count} sentences per latency figure, ${cpu_seconds} s of CPU per" \
         "model, memory from ${rss_a} s to ${rss_b} s, ${accuracy_seeds} seeds per jitter row" \
         "(a full run: 1000, 60 s, 1 min to 10 min, 20 seeds)"
  fi
  echo "# every figure: the median of $rounds rounds and their spread (smallest-largest round);" \
       "the compared processes of a round run side by side, started in the order of the one" \
       "before reversed. met: yes (every round), median (the median only), no"
  if [[ " $* " == *" cpu_"* ]]; then
    echo "# CPU: schedstat run time of every thread, the same interval for every process of a line"
  fi
  row "# figure" "median" "spread" "goal" "met" "since the last quoted run"
  for pass in figures details; do
    if [ "$pass" = details ]; then
      local any=0
      for k in "$@"; do is_detail "$k" && any=1; done
      [ "$any" -eq 1 ] || continue
      echo "# the CPU behind the ratios (ms over ${cpu_seconds} s) and the fixes sent meanwhile:"
    fi
    for k in "$@"; do
      if is_detail "$k"; then [ "$pass" = details ] || continue; else [ "$pass" = figures ] || continue; fi
      bench_moved "$k"
      [ -n "$REPLY" ] && compared=$((compared + 1))
      [[ $REPLY == MOVED* ]] && moved+=("$k")
      row "$k:" "${fig[$k]:-n/a}" "$(spread_text "$k")" "${goal[$k]:-}" "$(met "$k")" "$REPLY"
    done
  done
  local notes
  for notes in "$logs"/figures/${bench_notes_from:-$(basename "$bench_self" .sh)}.notes; do
    if [ -f "$notes" ]; then cat "$notes"; fi
  done
  if [ ! -f "$last_figures" ]; then
    echo "# since the last quoted run: none recorded (${last_figures#"$bench_root"/} is missing)"
  else
    local when
    when=$(for k in "$@"; do
             if [ -n "${last_date[$k]:-}" ]; then echo "${last_date[$k]}, ${last_command[$k]}"; fi
           done | sort -u | paste -sd ';' -)
    if [ "${#moved[@]}" -gt 0 ]; then
      echo "# MOVED since the last quoted run (${when:-none of these figures}): ${#moved[@]} of" \
           "$compared figures: ${moved[*]}"
    else
      echo "# since the last quoted run (${when:-none of these figures}): none of $compared" \
           "figures moved by more than its spread"
    fi
  fi
  echo "# details in $logs"
  if [ "$record" -eq 1 ]; then bench_record "$@"; fi
}

# Writes the figures named to the last quoted run, each with the date and the command; from
# bench/run.sh the whole file, from a figure script alone its own rows, the others kept.
bench_record() {
  local k date tmp v lo hi n d c
  date=$(date -u +%Y-%m-%dT%H:%MZ)
  tmp=$(mktemp)
  {
    echo "# The last quoted run of the bench (bench/README.md): figure, median, smallest and"
    echo "# largest round, rounds with a number of the rounds run, date (UTC), command."
    for k in "$@"; do
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$k" "${fig[$k]:-n/a}" "${spread_lo[$k]:-}" \
        "${spread_hi[$k]:-}" "${rounds_with[$k]:-0}/${rounds_run[$k]:-$rounds}" "$date" \
        "$bench_command"
    done
    if [ "$bench_record_all" -eq 0 ] && [ -f "$last_figures" ]; then
      while IFS=$'\t' read -r k v lo hi n d c; do
        [[ -z "$k" || $k == \#* ]] && continue
        [[ " $* " == *" $k "* ]] && continue
        printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$k" "$v" "$lo" "$hi" "$n" "$d" "$c"
      done <"$last_figures"
    fi
  } >"$tmp"
  cat "$tmp" >"$last_figures"
  rm -f "$tmp"
  echo "# recorded as the last quoted run: ${last_figures#"$bench_root"/} ($date, $bench_command)"
}

# Writes the figures named to $logs/figures/<script>.tsv (name, value, smallest and largest
# round, rounds with a number, rounds run), where bench/run.sh reads them; a script run alone
# also prints them (GPSCLOCK_BENCH_QUIET=1: not).
bench_report() {
  local k file
  file=$logs/figures/$(basename "$bench_self" .sh).tsv
  : >"$file"
  for k in "$@"; do
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$k" "${fig[$k]:-n/a}" "${spread_lo[$k]:-}" \
      "${spread_hi[$k]:-}" "${rounds_with[$k]:-0}" "${rounds_run[$k]:-$rounds}" >>"$file"
  done
  [ -n "${GPSCLOCK_BENCH_QUIET:-}" ] || bench_print "$@"
}

# A line printed under the table, from a figure script (its options, say).
bench_note() { echo "# $*" >>"$logs/figures/$(basename "$bench_self" .sh).notes"; }

# Reads the figures a script wrote with bench_report into fig and the spreads.
bench_read_figures() {
  local k v lo hi with run
  [ -f "$1" ] || return 0
  while IFS=$'\t' read -r k v lo hi with run; do
    fig[$k]=$v spread_lo[$k]=$lo spread_hi[$k]=$hi rounds_with[$k]=$with rounds_run[$k]=$run
  done <"$1"
}
