#!/usr/bin/env bash
# The README's commands as a user types them in a fresh clone: every fenced block marked
# `<!-- readme-test: run -->` runs, as it stands, in a folder that holds the checkout's files
# and this build as build/, with a home folder of its own; a block marked
# `<!-- readme-test: parse -->` (root, the system, a window) is never run: each of its
# programs must exist and each option it names must appear in that program's --help (or, for
# a script without one, in the script). ./run.sh and ./test.sh are never run.
#   readme_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The clone: the checkout's files, with this build tree as its build/.
clone="$work/clone"
mkdir -p "$clone" "$work/home"
for entry in "$src"/* "$src"/.clang-format; do
  name=$(basename "$entry")
  case $name in build | build-*) continue ;; esac
  [ -e "$entry" ] && ln -s "$entry" "$clone/$name"
done
ln -s "$build" "$clone/build"

# Each marked block as its own file: NN.run or NN.parse.
awk -v dir="$work" '
  /^<!-- readme-test: (run|parse) -->$/ { kind = $3; next }
  kind != "" && /^```/ && !inside { inside = 1; n++; file = sprintf("%s/%02d.%s", dir, n, kind); printf "" > file; next }
  inside && /^```/ { inside = 0; kind = ""; close(file); next }
  inside { print > file }
' "$src/README.md"
blocks=("$work"/*.run "$work"/*.parse)
[ -e "${blocks[0]}" ] || fail "the README marks no block"
[ "$(ls "$work"/*.run 2>/dev/null | wc -l)" -ge 2 ] || fail "fewer than two run blocks"

for block in "$work"/*.run; do
  [ -e "$block" ] || continue
  echo "--- run: $(head -n 1 "$block")"
  (cd "$clone" && env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u DISPLAY -u WAYLAND_DISPLAY \
    HOME="$work/home" bash -e "$block") >"$block.out" 2>&1 || {
    cat "$block.out"
    fail "a run block failed: $(cat "$block")"
  }
done
# The linking section's commands leave what they say.
[ -L "$work/home/.config/GPS/ports/COM5" ] || fail "the linking section made no COM5 link"
grep -q '^  COM5 -> ' "$work"/*.run.out || fail "--list-ports does not name COM5 after the link"

# One simple command of a parse block: its program, then its options.
check_command() {
  local words=($1)
  [ "${words[0]:-}" = sudo ] && words=("${words[@]:1}")
  while [[ "${words[0]:-}" == *=* ]]; do words=("${words[@]:1}"); done
  local program=${words[0]:-}
  [ -n "$program" ] || return 0
  case $program in cd) return 0 ;; esac
  local path help
  if [[ "$program" == */* ]]; then
    path="$clone/$program"
    [ -x "$path" ] || { fail "$program is not an executable file of the clone"; return; }
    bash -n "$path" 2>/dev/null || [ "$(head -c 2 "$path")" != "#!" ] || fail "$program does not parse"
  else
    path=$(command -v "$program") || { fail "$program is not installed"; return; }
  fi
  # Only programs whose --help is known to do nothing else are asked: the build's programs,
  # install.sh and the system's. ./run.sh and ./test.sh would install and build (and start a
  # window): never run here, their options are read from the script.
  case $program in
    build/bin/* | scripts/install.sh) help=$( (cd "$clone" && "$path" --help) 2>&1) || help="" ;;
    */*) help=$(cat "$path") ;;
    *) help=$("$path" --help 2>&1) || help="" ;;
  esac
  local word
  for word in "${words[@]:1}"; do
    case $word in
      --*) grep -qe "${word%%=*}" <<<"$help" || fail "$program: $word is not in its --help" ;;
      -[a-zA-Z]*)
        local i
        for ((i = 1; i < ${#word}; i++)); do
          grep -qe "-${word:i:1}\b" <<<"$help" || fail "$program: -${word:i:1} is not in its --help"
        done
        ;;
    esac
  done
}

for block in "$work"/*.parse; do
  [ -e "$block" ] || continue
  while IFS= read -r line; do
    line=${line%%  #*}
    [ -n "${line// /}" ] || continue
    echo "--- parse: $line"
    # The simple commands of the line, split at && and |.
    while IFS= read -r part; do check_command "$part"; done < <(sed 's/ && /\n/g; s/ | /\n/g' <<<"$line")
  done <"$block"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "readme: every marked command as the README gives it"
