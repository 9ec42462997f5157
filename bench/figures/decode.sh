#!/usr/bin/env bash
# decode_mb_s and gpsdecode_mb_s: gpsclock-decode beside gpsd's gpsdecode on a shared log
# repeated to about 100 MB (bench/decode_throughput.sh, which takes more options of its own),
# one after the other in a round, the first of them swapped between rounds.
# Usage: bench/figures/decode.sh [--quick] [--rounds N] [--record]
#        (--quick: one run of each program a round instead of the median of three)
set -euo pipefail
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
bench_init -- "$@"

one_round() {
  local out=$logs/decode-r$round.out args=(--rounds "$decode_repeats")
  [ $((round % 2)) -eq 0 ] && args+=(--reverse)
  GPSCLOCK_BENCH_BUILD_DIR=$build "$bench_root/bench/decode_throughput.sh" "${args[@]}" \
    >"$out" 2>"$logs/decode-r$round.err" || true
  fig[decode_mb_s]=$(sed -n 's/^decode_mb_s gpsclock-decode: \([0-9.]* MB\/s\).*/\1/p' "$out")
  fig[gpsdecode_mb_s]=$(sed -n 's/^decode_mb_s gpsdecode: \([0-9.]* MB\/s\).*/\1/p' "$out")
}
bench_rounds one_round decode_mb_s gpsdecode_mb_s
bench_report decode_mb_s gpsdecode_mb_s
