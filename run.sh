#!/usr/bin/env bash
# Installs what is missing, builds every program into build/ and starts gpsclock with the
# given options, in the user's state folder (where ORARIO.txt goes).
#   ./run.sh [gpsclock options]   the tool itself (--dry-run never changes the clock)
#   ./run.sh --demo               the tool on gpsclock-sim, a simulated receiver linked as
#                                 the COM port the settings hold; never changes the clock
# Every branch runs without the right to set the clock (capsh --drop=cap_sys_time), and
# stops before it starts anything if that right is still in any set of the process.
set -euo pipefail
cd "$(dirname "$0")"
self="$PWD/${0##*/}"
. scripts/no-clock-right.sh

if [ -z "${GPSCLOCK_RUN_WITHOUT_CLOCK_RIGHT:-}" ]; then
  scripts/deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)"
  # The rest of this script, once more, under capsh: whatever it starts inherits that.
  GPSCLOCK_RUN_WITHOUT_CLOCK_RIGHT=1 exec_without_clock_right "$self" "$@"
fi
# Set by hand instead of by the line above, the variable proves nothing: check.
require_no_clock_right

# The window works in the user's state folder, so ORARIO.txt lands there and never in the
# source tree.
if [ "${1:-}" != "--demo" ]; then
  exec build/bin/gpsclock --state-dir "$@"
fi
shift

port=$(build/bin/gpsclock --print-setting txtComPort)
# The tool takes local time as UTC+1, or UTC+2 with OraLegale ticked: a zone with its own
# summer time would put the demo an hour off for half the year.
zone=CET-1
if [ "$(build/bin/gpsclock --print-setting OraLegale)" = "1" ]; then zone=CEST-2; fi

config_dir="${XDG_CONFIG_HOME:-$HOME/.config}"
link="$config_dir/GPS/ports/COM$port"
build/bin/gpsclock-sim --port "$port" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -L "$link" ] && [ -e "$link.owner" ] && break
  if ! kill -0 "$sim" 2>/dev/null; then
    echo "run.sh: gpsclock-sim could not link COM$port (see above)" >&2
    exit 1
  fi
  sleep 0.1
done
echo "run.sh: simulated receiver on COM$port, TZ=$zone; press Connect in the window"

# Never the real clock: a dry run, without the right to set it at all.
TZ="$zone" build/bin/gpsclock --state-dir --dry-run "$@"
