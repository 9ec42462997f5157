#!/usr/bin/env bash
# Only the clock setter may call the system's clock setters: every other program of the tool
# runs without the right, so a call elsewhere is either dead code or a right to be taken away.
# ntp_adjtime and adjtimex also read (modes 0, no right needed) and are left to review.
#   only_setter_sets_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
allowed=(
  src/setclock/setclock_main.cpp
)
# Calls, not comments: lines that start with // or * are left out.
found=$(grep -rnE --include='*.c' --include='*.cc' --include='*.cpp' --include='*.h' \
  '\b(clock_settime|settimeofday|stime|clock_adjtime)[[:space:]]*\(' src tools bench |
  grep -vE '^[^:]+:[0-9]+:[[:space:]]*(//|\*)' | cut -d: -f1 | sort -u || true)
status=0
for file in $found; do
  ok=0
  for a in "${allowed[@]}"; do [ "$file" = "$a" ] && ok=1; done
  if [ "$ok" -eq 0 ]; then
    echo "FAIL: $file calls a clock setter; only src/setclock/setclock_main.cpp may"
    status=1
  fi
done
grep -qE '::clock_settime\(' src/setclock/setclock_main.cpp || { echo "FAIL: the setter sets nothing"; status=1; }
[ "$status" -eq 0 ] && echo "clock setters called only in: $found" | tr '\n' ' ' && echo
exit "$status"
