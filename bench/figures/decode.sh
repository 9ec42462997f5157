#!/usr/bin/env bash
# decode_mb_s and gpsdecode_mb_s: gpsclock-decode beside gpsd's gpsdecode on a shared log
# repeated to about 100 MB (bench/decode_throughput.sh, which takes more options of its own).
# Usage: bench/figures/decode.sh [--quick]    (--quick: 3 rounds instead of 7)
set -euo pipefail
. "$(dirname "$0")/../lib.sh"
bench_init -- "$@"

decode_args=()
[ "$quick" -eq 1 ] && decode_args+=(--quick)
GPSCLOCK_BENCH_BUILD_DIR=$build "$bench_root/bench/decode_throughput.sh" "${decode_args[@]}" \
  >"$logs/decode.out" 2>"$logs/decode.err" || true
fig[decode_mb_s]=$(sed -n 's/^decode_mb_s gpsclock-decode: //p' "$logs/decode.out")
fig[gpsdecode_mb_s]=$(sed -n 's/^decode_mb_s gpsdecode: //p' "$logs/decode.out")
bench_report decode_mb_s gpsdecode_mb_s
