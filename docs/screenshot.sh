#!/usr/bin/env bash
# Redraws docs/gpsclock.png: the window connected to gpsclock-sim under Xvfb, in a dry run
# without the right to set the clock, in a throwaway settings folder.
# One-off, by hand: apt-get install xvfb xdotool imagemagick; run after ./run.sh has built.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" DISPLAY=:77 TZ=CET-1
unset QT_QPA_PLATFORM
mkdir -m 700 "$XDG_RUNTIME_DIR"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

Xvfb "$DISPLAY" -screen 0 420x520x24 -nolisten tcp >"$work/xvfb.log" 2>&1 & pids+=($!)
sleep 1
build/bin/gpsclock-sim --port 1 >"$work/sim.log" 2>&1 & pids+=($!)
sleep 1
. scripts/no-clock-right.sh
(cd "$work" && exec_without_clock_right "$OLDPWD/build/bin/gpsclock" --dry-run) &
pids=("$!" "${pids[@]}")
for _ in $(seq 50); do
  wid=$(xdotool search --name "GPS - Zoret" 2>/dev/null | head -1 || true)
  [ -n "$wid" ] && break
  sleep 0.2
done
xdotool mousemove --window "$wid" 153 17 click 1  # Command1 (Connetti)
sleep 4                                           # a few fixes
import -window "$wid" docs/gpsclock.png
echo "docs/gpsclock.png written"
