#!/usr/bin/env bash
# Formats the C++ sources (*.cpp, *.h) that git tracks with clang-format-14 and the
# repository's .clang-format. Never the CMake files: clang-format does not know them and
# reflows them into something else.
# Usage: scripts/format.sh --check   list what is not formatted, exit 1 if anything is
#        scripts/format.sh --fix     format in place
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${GPSCLOCK_CLANG_FORMAT:-clang-format-14}
mode=${1:-}
case "$mode" in
  --check | --fix) ;;
  *) echo "usage: scripts/format.sh --check | --fix" >&2; exit 2 ;;
esac
[ "$#" -eq 1 ] || { echo "usage: scripts/format.sh --check | --fix" >&2; exit 2; }

mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h')
if [ "${#files[@]}" -eq 0 ]; then
  echo "format: no C++ sources found" >&2
  exit 1
fi

if [ "$mode" = --fix ]; then
  "$clang_format" -i -- "${files[@]}"
  echo "format: ${#files[@]} files formatted"
  exit 0
fi

bad=()
for f in "${files[@]}"; do
  "$clang_format" --dry-run --Werror -- "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ "${#bad[@]}" -gt 0 ]; then
  echo "format: ${#bad[@]} of ${#files[@]} files are not formatted (scripts/format.sh --fix):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files formatted as .clang-format says"
