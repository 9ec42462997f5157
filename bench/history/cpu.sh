#!/usr/bin/env bash
# The main window's CPU at 1 and 20 fixes a second, with the window Storico open and closed,
# side by side: each round runs the four at once, each on a gpsclock-sim of its own, and each
# reads its own threads' run time (schedstat) over the same stretch. Prints every round, then
# the median of the rounds and their spread for each. The clock is never set: everything runs
# without the right to set it, the window with the fake setter.
#
# Usage: bench/history/cpu.sh [ROUNDS [SECONDS]]    (default 3 rounds of 30 s)
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-3}
seconds=${2:-30}
warmup=3
build=${GPSCLOCK_BENCH_BUILD_DIR:-$PWD/build}
bin=$build/bin
. scripts/no-clock-right.sh

if [ -z "${GPSCLOCK_HISTORY_BENCH_NO_RIGHT:-}" ]; then
  cmake --build "$build" -j 4 --target gpsclock-sim gpsclock_bench_history >/dev/null
  GPSCLOCK_HISTORY_BENCH_NO_RIGHT=1 exec_without_clock_right "$0" "$@"
fi
require_no_clock_right

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

configs=(hz1-closed hz1-open hz20-closed hz20-open)
declare -A results
for ((round = 1; round <= rounds; round++)); do
  pids=()
  port=40
  declare -A out=()
  for c in "${configs[@]}"; do
    port=$((port + 1))
    home=$work/$round-$c
    mkdir -p "$home/GPS"
    # At 20 a second a fix leaves room for 10 ms of further delay at 115200 baud, not 20.
    opts=(--jitter-ms 20)
    if [[ $c == hz20-* ]]; then
      opts=(--rate-hz 20 --baud 115200 --jitter-ms 10)
      printf '[GPS]\nTSpeed=115200\n' >"$home/GPS/GPS.ini"
    fi
    XDG_CONFIG_HOME=$home setpriv --bounding-set=-all "$bin/gpsclock-sim" --port "$port" \
      --seconds $((warmup + seconds + 30)) "${opts[@]}" \
      >"$home/sim.out" 2>"$home/sim.err" &
    pids+=($!)
    for _ in $(seq 50); do grep -q '^device: ' "$home/sim.out" 2>/dev/null && break; sleep 0.1; done
    XDG_CONFIG_HOME=$home env -C "$home" "$bin/gpsclock_bench_history" --port "$port" \
      --history "${c#*-}" --warmup "$warmup" --seconds "$seconds" \
      >"$home/bench.out" 2>"$home/bench.err" &
    pids+=($!)
    out[$c]=$home/bench.out
  done
  # The four benches end by themselves; then the simulators.
  for c in "${configs[@]}"; do
    for _ in $(seq $(((warmup + seconds + 20) * 10))); do
      grep -q '^fixes: ' "${out[$c]}" 2>/dev/null && break
      sleep 0.1
    done
  done
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  line="round $round:"
  for c in "${configs[@]}"; do
    ms=$(sed -n 's/^cpu_ms: //p' "${out[$c]}")
    fixes=$(sed -n 's/^fixes: //p' "${out[$c]}")
    results[$c]+="${ms:-nan} "
    line+=" $c ${ms:-n/a} ms (${fixes:-?} fixes)"
  done
  echo "$line"
done

echo "# CPU of the main window over ${seconds} s (schedstat, all threads), median of $rounds rounds [min-max]"
for c in "${configs[@]}"; do
  # shellcheck disable=SC2086
  printf '%s\n' ${results[$c]} | sort -g | awk -v name="$c" -v s="$seconds" '
    { v[NR] = $1 }
    END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "%s: %.1f ms [%.1f-%.1f] over %d s, %.2f%% of a CPU\n", name, m, v[1], v[NR], s, m / (s * 10)
    }'
done
