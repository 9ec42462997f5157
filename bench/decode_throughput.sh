#!/usr/bin/env bash
# Decoding throughput: gpsclock-decode beside gpsd's gpsdecode on the same large log, in MB/s.
# The log is one of the shared receiver logs (read in place), its comment lines left out and
# its lone LFs made CR LF, repeated to about 100 MB in a temporary folder that is removed at
# the end. Both programs read it from a file and write to /dev/null, one after the other, for
# a number of rounds, the order reversed in every other round; the figure is the median round,
# with the smallest and largest beside it (bench/lib.sh's median and spread). Installs gpsd-clients (which ships
# gpsdecode and runs no service) when gpsdecode is missing; the gpsd daemon is never started.
# Usage: bench/decode_throughput.sh [--quick] [--rounds N] [--reverse] [--log NAME] [--mb N]
#                                    [--compare BIN]...
#   --quick       3 rounds instead of 7
#   --rounds N    N rounds
#   --reverse     start the first round with the last program (bench/figures/decode.sh's
#                 even rounds)
#   --log NAME    the shared log to repeat (default quectel-l76k-nmea.log)
#   --mb N        the size to reach, in MB (default 100)
#   --compare BIN also time another gpsclock-decode (say one built from another commit)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. bench/lib.sh

usage() {
  echo "usage: bench/decode_throughput.sh [--quick] [--rounds N] [--reverse] [--log NAME] [--mb N]" \
       "[--compare BIN]..." >&2
  exit 2
}
rounds=7 reverse=0 log_name=quectel-l76k-nmea.log mb=100 compare=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) rounds=3 ;;
    --rounds) [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || usage; rounds=$2; shift ;;
    --reverse) reverse=1 ;;
    --log) log_name=$2; shift ;;
    --mb) mb=$2; shift ;;
    --compare) compare+=("$2"); shift ;;
    *) usage ;;
  esac
  shift
done

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
if ! command -v gpsdecode >/dev/null 2>&1; then
  echo "decode_throughput: installing gpsd-clients"
  as_root apt-get -o DPkg::Lock::Timeout=600 update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends gpsd-clients
fi

build=${GPSCLOCK_BENCH_BUILD_DIR:-$root/build}
[ -f "$build/CMakeCache.txt" ] || cmake --preset default >/dev/null
cmake --build "$build" --target gpsclock-decode >/dev/null

shared=${GPSCLOCK_SHARED_DATA:-$root/../shared/data}
log=$shared/$log_name
if [ ! -f "$log" ]; then
  echo "decode_throughput: no log $log (set GPSCLOCK_SHARED_DATA)" >&2
  exit 1
fi

work=$(mktemp -d /tmp/gpsclock-decode-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
grep -av '^#' "$log" | sed 's/\r$//; s/$/\r/' >"$work/one.nmea"
target=$((mb * 1000 * 1000))
one=$(stat -c %s "$work/one.nmea")
copies=$(((target + one - 1) / one))
for _ in $(seq "$copies"); do cat "$work/one.nmea"; done >"$work/big.nmea"
bytes=$(stat -c %s "$work/big.nmea")

# Neither program needs, or gets, the right to set the clock.
# shellcheck disable=SC2016  # the shell capsh starts expands them
nocap() { capsh --drop=cap_sys_time -- -c 'exec "$0" "$@"' "$@"; }
seconds() {  # command... -> wall seconds of one run, its output thrown away
  local t0 t1
  t0=$(date +%s.%N)
  nocap "$@" <"$work/big.nmea" >/dev/null
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
}

names=(gpsclock-decode gpsdecode)
commands=("$build/bin/gpsclock-decode" "$(command -v gpsdecode)")
for bin in "${compare[@]}"; do
  names+=("compare:$bin")
  commands+=("$bin")
done
declare -A times
for round in $(seq "$rounds"); do
  order=("${!names[@]}")
  if [ $(((round + reverse) % 2)) -eq 0 ]; then
    order=()
    for ((i = ${#names[@]} - 1; i >= 0; i--)); do order+=("$i"); done
  fi
  for i in "${order[@]}"; do
    times[$i]+="$(seconds "${commands[$i]}") "
  done
done

echo "decode_log: $log_name repeated $copies times, $bytes bytes, $rounds rounds"
mb_s() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.1f", b / 1e6 / s }'; }
for i in "${!names[@]}"; do
  # shellcheck disable=SC2086  # the times, one word each
  read -r s fast slow < <(printf '%s\n' ${times[$i]} | bench_median_spread)
  echo "decode_mb_s ${names[$i]}: $(mb_s "$s") MB/s (median ${s} s; rounds ${fast}-${slow} s," \
       "$(mb_s "$slow")-$(mb_s "$fast") MB/s)"
done
