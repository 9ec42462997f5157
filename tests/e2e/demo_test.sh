#!/usr/bin/env bash
# ./run.sh --demo under an X server of its own (Xvfb): Connetti pressed by its access key,
# within 40 s an automatic update is refused as a dry run, and nothing lands in the user's
# own settings folder. Needs Xvfb and xdotool (scripts/deps.sh xvfb xdotool).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "demo_test: no $tool (scripts/deps.sh xvfb xdotool)" >&2
    exit 77
  fi
done
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The "user's" own folders: the demo must leave them empty.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

. "$root/scripts/no-clock-right.sh"
# The build is there already: the demo branch alone, without the right to set the clock.
(GPSCLOCK_RUN_WITHOUT_CLOCK_RIGHT=1 exec_without_clock_right "$root/run.sh" --demo \
  >"$work/out" 2>"$work/err") &
pids=("$!" "${pids[@]}")
wid=""
for _ in $(seq 100); do
  wid=$(xdotool search --name "GPS - Zoret" 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.2
done
[ -n "$wid" ] || { echo "demo_test: no window" >&2; cat "$work/err" >&2; exit 1; }
sleep 1
xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
xdotool key --window "$wid" alt+c
for _ in $(seq 400); do
  grep -q "clock not set.*dry run" "$work/err" && break
  sleep 0.1
done
echo "--- run.sh --demo, standard output:"; cat "$work/out"
echo "--- standard error:"; cat "$work/err"
fail=0
grep -q '"Connetti"' "$work/out" || { echo "demo_test: the terminal does not name Connetti"; fail=1; }
grep -q "clock is never set" "$work/out" || { echo "demo_test: the terminal does not say the clock is never set"; fail=1; }
grep -q "clock not set.*dry run" "$work/err" || { echo "demo_test: no dry-run update within 40 s"; fail=1; }
if [ -e "$XDG_CONFIG_HOME/GPS" ] || [ -e "$HOME/.local/state/gpsclock" ]; then
  echo "demo_test: the demo wrote into the user's own folders"; fail=1
fi
exit "$fail"
