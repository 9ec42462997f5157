#!/usr/bin/env bash
# Rebuilds the expected gpsclock-decode output that the replay tests compare with:
# - tests/data/NAME.jsonl for each log tests/data/NAME.nmea (chunk 1), and NAME.chunkN.jsonl
#   for a chunk size (7, 32, 1024) whose cycles take other sentences;
# - tests/data/real/NAME.jsonl for each real receiver log NAME.log of the shared folder
#   ($GPSCLOCK_SHARED_DATA, else ../shared/data beside the checkout), read in place. These
#   keep each sentence's line number and hash, never the log's text; chunks 1, 7 and 32 must
#   agree, or the script stops.
# Builds gpsclock-decode into build/ first when needed. Review the diff before committing.
# Usage: scripts/regen-goldens.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
[ -f "$build/CMakeCache.txt" ] || cmake --preset default >/dev/null
cmake --build "$build" --target gpsclock-decode >/dev/null
decode=$build/bin/gpsclock-decode
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for log in tests/data/*.nmea; do
  base=${log%.nmea}
  "$decode" --chunk 1 "$log" >"$base.jsonl" 2>/dev/null
  for chunk in 7 32 1024; do
    "$decode" --chunk "$chunk" "$log" >"$tmp/out" 2>/dev/null
    if cmp -s "$tmp/out" "$base.jsonl"; then
      rm -f "$base.chunk$chunk.jsonl"
    else
      cp "$tmp/out" "$base.chunk$chunk.jsonl"
    fi
  done
  echo "regen-goldens: $base.jsonl"
done

shared=${GPSCLOCK_SHARED_DATA:-../shared/data}
if [ ! -d "$shared" ]; then
  echo "regen-goldens: no real logs at $shared (set GPSCLOCK_SHARED_DATA); tests/data/real left as it is" >&2
  exit 0
fi
# The options the replay test runs with.
options=(--lf --skip-comments --sentence-ref)
mkdir -p tests/data/real
rm -f tests/data/real/*.jsonl
for log in "$shared"/*.log; do
  golden=tests/data/real/$(basename "${log%.log}").jsonl
  "$decode" "${options[@]}" --chunk 1 "$log" >"$golden"
  for chunk in 7 32; do
    "$decode" "${options[@]}" --chunk "$chunk" "$log" >"$tmp/out"
    if ! cmp -s "$tmp/out" "$golden"; then
      echo "regen-goldens: $log decodes differently at chunk $chunk" >&2
      exit 1
    fi
  done
  echo "regen-goldens: $golden ($(wc -l <"$golden") records)"
done
