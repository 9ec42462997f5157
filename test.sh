#!/usr/bin/env bash
# Installs what is missing, then builds with warnings as errors and runs every test in the
# default preset and under AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzz
# step, all without the right to set the clock, and last checks the format of the sources.
# Exits non-zero when any step failed. .ci/run calls this.
# GPSCLOCK_JOBS sets the parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
. scripts/no-clock-right.sh
export QT_QPA_PLATFORM=offscreen
jobs=${GPSCLOCK_JOBS:-$(nproc)}

started=$SECONDS
failed=()
step() {  # name command...: runs the command, says how long it took, notes a failure
  local name=$1 from=$SECONDS status=0
  shift
  "$@" || status=$?
  echo "test.sh: $name took $((SECONDS - from)) s$([ "$status" -eq 0 ] || echo ", FAILED ($status)")"
  [ "$status" -eq 0 ] || failed+=("$name")
}

# A failed step does not stop the later ones: one run shows every failure.
for preset in default asan; do
  step "configure ($preset)" cmake --preset "$preset" -DGPSCLOCK_WERROR=ON
  step "build ($preset)" cmake --build --preset "$preset" -j "$jobs"
  # ctest and every test it starts run without CAP_SYS_TIME, in any set.
  step "ctest ($preset)" without_clock_right ctest --preset "$preset" -j "$jobs"
done
# The fuzz targets, each for a fixed, repeatable number of runs (clang, ASan+UBSan).
step "fuzz" without_clock_right scripts/fuzz.sh --quick
# Last, so that a source out of format still leaves every test run.
step "format check" scripts/format.sh --check

echo "test.sh: done in $((SECONDS - started)) s"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "test.sh: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "test.sh: every step passed"
