#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer)
# into build-fuzz/ and runs each one. Seed corpora are made afresh at each run from the NMEA
# logs in tests/data/.
#
# Usage: scripts/fuzz.sh [--quick | --long] [target...]
#   --quick  (default) each target about 20 s, single process, fixed -runs and -seed:
#            the same executions every time. Exits non-zero on any crash.
#   --long   at least 10 million executions per target, on all cores but two.
# Crash inputs are kept in build-fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:---quick}
case "$mode" in
  --quick | --long) ;;
  *) echo "usage: scripts/fuzz.sh [--quick | --long] [target...]" >&2; exit 2 ;;
esac
shift $(($# > 0 ? 1 : 0))
only=" $* "

cxx=${GPSCLOCK_FUZZ_CXX:-clang++-14}
root=$PWD
build=$root/build-fuzz
dict=$root/tests/fuzz/nmea.dict
if [ ! -f "$build/build.ninja" ]; then
  cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
fi
cmake --build "$build"

# name, quick -max_len, quick -runs (each about 20 s on this 15-core machine, measured),
# long -max_len (shorter for the targets that feed one byte per cycle, so ten million
# executions fit in minutes; their inputs past RxBuffer's bound are repeated anyway)
targets=(
  "fuzz_decode_rmc 1024 600000 1024"
  "fuzz_receive_cycle 1024 18000 256"
  "fuzz_locale_number 64 2000000 64"
  "fuzz_decode_tool 1024 20000 256"
)
quick_seed=20241221
long_total=10000000

logs=()
for f in tests/data/*.nmea tests/data/*.log; do
  [ -f "$f" ] && logs+=("$f")
done
[ "${#logs[@]}" -gt 0 ] || echo "fuzz: no NMEA logs in tests/data/, starting from empty corpora" >&2

# seed DIR PREFIX-BYTES FILE-TO-APPEND LIMIT: one corpus file, a prefix (printf escapes)
# followed by at most LIMIT bytes of the file.
n_seed=0
seed() {
  n_seed=$((n_seed + 1))
  { printf "$2"; head -c "$4" "$3"; } >"$1/seed-$n_seed"
}

make_corpus() {  # target dir
  local target=$1 dir=$2 log tmp
  rm -rf "$dir"
  mkdir -p "$dir"
  tmp=$(mktemp -d)
  for log in "${logs[@]}"; do
    case "$target" in
      fuzz_decode_rmc)
        # Every line of the log, without its CR LF, is a sentence.
        awk -v dir="$dir" -v base="$(basename "$log")" '{
          sub(/\r$/, ""); f = sprintf("%s/%s-%05d", dir, base, NR); printf "%s", $0 > f; close(f) }' "$log"
        ;;
      fuzz_receive_cycle)
        seed "$dir" '\000' "$log" 4000                  # all in one chunk
        seed "$dir" '\004\037' "$log" 4000              # 32-byte chunks
        seed "$dir" '\015\000\006\077' "$log" 4000      # 1, 7, 64 bytes, display ticked
        seed "$dir" '\366\077\000' "$log" 4000          # past the bound, 1024-byte chunks
        ;;
      fuzz_locale_number)
        # The numbers of the log's fields, for each check and locale.
        awk -F, '{ for (i = 2; i <= NF; i++) if ($i ~ /^[0-9.]+$/) print $i }' "$log" |
          LC_ALL=C sort -u | head -n 200 >"$tmp/fields"
        local i=0 field b
        while IFS= read -r field; do
          for b in '\000' '\004' '\001' '\005' '\002' '\006'; do
            i=$((i + 1))
            { printf "$b"; printf '%s' "$field"; } >"$dir/$(basename "$log")-$i"
          done
        done <"$tmp/fields"
        ;;
      fuzz_decode_tool)
        seed "$dir" '\037' "$log" 4000                  # the tool's default 32-byte chunks
        seed "$dir" '\000' "$log" 4000                  # one byte per cycle
        ;;
    esac
  done
  rm -rf "$tmp"
}

failed=()
summary=()
for entry in "${targets[@]}"; do
  read -r target max_len quick_runs long_max_len <<<"$entry"
  [ "$#" -eq 0 ] || [[ "$only" == *" $target "* ]] || continue
  [ "$mode" = --long ] && max_len=$long_max_len
  bin="$build/bin/$target"
  work="$build/run/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$artifacts" "$work"
  corpus="$work/corpus"
  make_corpus "$target" "$corpus"
  common=(-max_len="$max_len" -dict="$dict" -artifact_prefix="$artifacts/"
          -print_final_stats=1)
  start=$(date +%s.%N)
  status=0
  if [ "$mode" = --quick ]; then
    log="$work/quick.log"
    "$bin" "${common[@]}" -runs="$quick_runs" -seed="$quick_seed" "$corpus" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
  else
    jobs=$(( $(nproc) > 3 ? $(nproc) - 2 : 1 ))
    per_job=$(( (long_total + jobs - 1) / jobs ))
    rm -f "$work"/fuzz-*.log
    # Each job writes fuzz-<n>.log in the working folder; the jobs share the corpus.
    (cd "$work" && "$bin" "${common[@]}" -runs="$per_job" -jobs="$jobs" -workers="$jobs" corpus \
      >long.log 2>&1) || status=$?
    runs=$(cat "$work"/fuzz-*.log 2>/dev/null | sed -n 's/^Done \([0-9]*\) runs.*/\1/p' |
           awk '{ s += $1 } END { print s + 0 }')
    log="$work/fuzz-*.log"
    if grep -lq -e '^==[0-9]*==ERROR' -e 'invariant broken' -e 'runtime error' "$work"/fuzz-*.log 2>/dev/null; then
      status=1
    fi
  fi
  seconds=$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN { print a - b }')
  line=$(printf '%-20s %10s executions %7.1f s' "$target" "${runs:-?}" "$seconds")
  if [ "$status" -ne 0 ]; then
    line="$line  CRASH (see $log, inputs in $artifacts/)"
    failed+=("$target")
  fi
  echo "fuzz: $line"
  summary+=("$line")
done

echo "fuzz ($mode) summary:"
printf '  %s\n' "${summary[@]}"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: crashes in ${failed[*]}" >&2
  exit 1
fi
