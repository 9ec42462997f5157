#!/usr/bin/env bash
# Installs what is missing, then builds with warnings as errors and runs every test in the
# default preset and under AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzz
# step, all without the right to set the clock; the format check comes last, so that a
# source out of format still leaves every test run. .ci/run calls this.
# GPSCLOCK_JOBS sets the parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
. scripts/no-clock-right.sh
export QT_QPA_PLATFORM=offscreen
jobs=${GPSCLOCK_JOBS:-$(nproc)}

started=$SECONDS
step() {  # name command...: runs the command and says how long it took
  local name=$1 from=$SECONDS
  shift
  "$@"
  echo "test.sh: $name took $((SECONDS - from)) s"
}

for preset in default asan; do
  step "configure ($preset)" cmake --preset "$preset" -DGPSCLOCK_WERROR=ON
  step "build ($preset)" cmake --build --preset "$preset" -j "$jobs"
  # ctest and every test it starts run without CAP_SYS_TIME, in any set.
  step "ctest ($preset)" without_clock_right ctest --preset "$preset" -j "$jobs"
done
# The fuzz targets, each for a fixed, repeatable number of runs (clang, ASan+UBSan).
step "fuzz" without_clock_right scripts/fuzz.sh --quick
echo "test.sh: every build and test passed in $((SECONDS - started)) s; checking the format"
step "format check" scripts/format.sh --check
echo "test.sh: all done in $((SECONDS - started)) s"
