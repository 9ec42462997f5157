#!/usr/bin/env bash
# Installs what is missing, builds every program into build/ and starts gpsclock with the
# given options, in the user's state folder (where ORARIO.txt goes).
#   ./run.sh [gpsclock options]   the tool itself (--dry-run never changes the clock)
#   ./run.sh --demo               the tool on gpsclock-sim, a simulated receiver 3 s off the
#                                 PC clock, with settings of its own (a temporary folder) and
#                                 Agg.Auto ticked: an automatic update runs, as a dry run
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

# The demo has a settings folder of its own, made afresh and removed at the end: the user's
# settings, COM links and time log stay as they were.
demo=$(mktemp -d "${TMPDIR:-/tmp}/gpsclock-demo.XXXXXX")
export XDG_CONFIG_HOME="$demo/config" XDG_STATE_HOME="$demo/state"
sim=""
cleanup() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
  rm -rf "$demo"
}
trap cleanup EXIT

# The simulated receiver runs this far ahead of the PC clock, and each second's burst starts
# this long after its second: the delay the demo's settings know, so Diff ms shows the
# offset alone. gpsclock-sim is told when its RMC, the burst's first sentence, ends: its 74
# bytes after the first one take 77 ms at 9600 baud.
port=5
offset_ms=3000
delay_ms=100
sim_latency_ms=$((delay_ms + 77))
tolerance_ms=100
build/bin/gpsclock --receiver-delay-ms "$delay_ms" >/dev/null
delay_source=$(build/bin/gpsclock --print-setting RitardoFonte)
delay_reference=$(build/bin/gpsclock --print-setting RitardoRiferimento)
# The offset is measured in UTC, whatever the PC's zone; OraLegale only says which zone the
# user expects (ticked: UTC+2, else UTC+1), and the window hints when the PC's differs.
ora_legale=0
[ "$(date +%z)" = "+0200" ] && ora_legale=1
cat >"$XDG_CONFIG_HOME/GPS/GPS.ini" <<INI
[GPS]
txtComPort=$port
TPrecisione=$tolerance_ms
CAggiorna=1
OraLegale=$ora_legale
OcxAlt=0
RitardoMs=$delay_ms
RitardoFonte=$delay_source
RitardoRiferimento=$delay_reference
INI

link="$XDG_CONFIG_HOME/GPS/ports/COM$port"
build/bin/gpsclock-sim --port "$port" --offset-ms "$offset_ms" --latency-ms "$sim_latency_ms" &
sim=$!
for _ in $(seq 100); do
  [ -L "$link" ] && [ -e "$link.owner" ] && break
  if ! kill -0 "$sim" 2>/dev/null; then
    echo "run.sh: gpsclock-sim could not link COM$port (see above)" >&2
    exit 1
  fi
  sleep 0.1
done
cat <<TEXT
run.sh: demo
  Simulated: a GPS receiver (gpsclock-sim) on COM$port, its clock ${offset_ms} ms ahead of
  this PC's, its delay of ${delay_ms} ms known to the demo's settings ($XDG_CONFIG_HOME).
  Agg.Auto is ticked and Toller. is ${tolerance_ms} ms.
  Press "Connetti" in the window. Diff ms shows about -${offset_ms}; once 16 fixes are in
  (some 20 s) the automatic update runs, and the status line beside Agg.Auto shows it
  ("1)AGG. ..."), in red: this is a dry run and the clock is never set (hover over it for
  why; standard error says "clock not set ...: dry run").
TEXT

# Never the real clock: a dry run, without the right to set it at all.
status=0
build/bin/gpsclock --state-dir --dry-run "$@" || status=$?
exit "$status"
