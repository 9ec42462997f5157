#!/usr/bin/env bash
# Installs what is missing, builds into build/ and starts gpsclock with the given options.
#   ./run.sh [gpsclock options]   the tool itself (--dry-run never changes the clock)
#   ./run.sh --demo               the tool on gpsclock-sim, a simulated receiver linked as
#                                 the COM port the settings hold; never changes the clock
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target gpsclock gpsclock-sim

config_dir="${XDG_CONFIG_HOME:-$HOME/.config}"

# The stored text of a setting of group GPS, or $2 when the key is missing.
stored() {
  local found
  found=$(awk -v key="$1" '
    /^\[/ { in_group = ($0 == "[GPS]"); next }
    in_group {
      i = index($0, "=")
      if (i == 0) next
      k = substr($0, 1, i - 1); v = substr($0, i + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", k); gsub(/^[ \t]+|[ \t]+$/, "", v)
      if (k == key) { gsub(/^"|"$/, "", v); print "=" v; exit }
    }' "$config_dir/GPS/GPS.ini" 2>/dev/null || true)
  if [ -n "$found" ]; then printf '%s' "${found#=}"; else printf '%s' "$2"; fi
}

if [ "${1:-}" != "--demo" ]; then
  exec build/bin/gpsclock "$@"
fi
shift

port=$(stored txtComPort 1)
# The tool takes local time as UTC+1, or UTC+2 with OraLegale ticked: a zone with its own
# summer time would put the demo an hour off for half the year.
zone=CET-1
if [ "$(stored OraLegale 0)" = "1" ]; then zone=CEST-2; fi

link="$config_dir/GPS/ports/COM$port"
build/bin/gpsclock-sim --port "$port" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -L "$link" ] && break
  if ! kill -0 "$sim" 2>/dev/null; then
    echo "run.sh: gpsclock-sim could not link COM$port (see above)" >&2
    exit 1
  fi
  sleep 0.1
done
echo "run.sh: simulated receiver on COM$port, TZ=$zone; press Connect in the window"

# Never the real clock: a dry run, and as root without the right to set it at all.
if [ "$(id -u)" -eq 0 ] && command -v capsh >/dev/null; then
  TZ="$zone" capsh --drop=cap_sys_time -- -c 'exec "$0" "$@"' build/bin/gpsclock --dry-run "$@"
else
  TZ="$zone" build/bin/gpsclock --dry-run "$@"
fi
