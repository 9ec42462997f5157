#!/usr/bin/env bash
# lintian on the Debian package built from this build tree: any error fails, and what it says
# (warnings and notes too) is printed for the log.
#   lintian_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! command -v lintian >/dev/null; then
  echo "lintian_test: no lintian (scripts/deps.sh installs it)" >&2
  exit 1
fi
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/gpsclock_*.deb)
status=0
lintian --fail-on error --info --pedantic "$deb" || status=$?
[ "$status" -eq 0 ] && echo "lintian_test: no error in $(basename "$deb")"
exit "$status"
