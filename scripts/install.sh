#!/usr/bin/env bash
# Installs gpsclock like a system tool from a build folder into a prefix (default /usr/local):
# the programs, then the group gpsclock, then the clock setter given to root:gpsclock with
# mode 0750, and last the file capability cap_sys_time+ep on it (a change of owner or group
# clears file capabilities, so setcap comes after them, at every install).
#   sudo scripts/install.sh [--print] [--prefix DIR] [--build-dir DIR]
# --print shows every step and the files with their owners and modes, and does nothing.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  echo "usage: sudo scripts/install.sh [--print] [--prefix DIR] [--build-dir DIR]" >&2
  exit 2
}

print_only=0
prefix=/usr/local
build="$repo/build"
while [ "$#" -gt 0 ]; do
  case $1 in
    --print) print_only=1; shift ;;
    --prefix) [ "$#" -ge 2 ] || usage; prefix=$2; shift 2 ;;
    --build-dir) [ "$#" -ge 2 ] || usage; build=$2; shift 2 ;;
    --help) sed -n '2,7s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) usage ;;
  esac
done
prefix=${prefix%/}
setter="$prefix/libexec/gpsclock/gpsclock-setclock"

# What the install leaves, relative to the prefix: mode, owner, path. The setter's group is
# the one whose members may set the clock.
files() {
  cat <<FILES
0755 root:root bin/gpsclock
0755 root:root bin/gpsclock-decode
0755 root:root bin/gpsclock-sim
0750 root:gpsclock libexec/gpsclock/gpsclock-setclock
0644 root:root share/applications/gpsclock.desktop
0644 root:root share/icons/hicolor/64x64/apps/gpsclock.png
0644 root:root share/man/man1/gpsclock.1.gz
0644 root:root share/man/man1/gpsclock-decode.1.gz
0644 root:root share/man/man1/gpsclock-sim.1.gz
0644 root:root share/man/man8/gpsclock-setclock.8.gz
0644 root:root share/doc/gpsclock/LICENSE
FILES
}

step() {
  echo "+ $*"
  if [ "$print_only" -eq 0 ]; then "$@"; fi
}

if [ ! -x "$build/bin/gpsclock-setclock" ] || [ ! -f "$build/CMakeCache.txt" ]; then
  echo "install.sh: no build in $build; build first:" \
    "cmake --preset default && cmake --build --preset default" >&2
  exit 1
fi
# A sanitizer runtime reads its options from the environment before main: never in a program
# that gains CAP_SYS_TIME.
if grep -q '^GPSCLOCK_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "install.sh: $build is a sanitizer build; install from the default build" >&2
  exit 1
fi
if [ "$print_only" -eq 0 ] && [ "$(id -u)" -ne 0 ]; then
  echo "install.sh: run as root (sudo scripts/install.sh), or --print to see the plan" >&2
  exit 1
fi

if [ "$print_only" -eq 1 ]; then echo "install.sh --print: the plan, nothing is done"; fi
step cmake --install "$build" --prefix "$prefix"
step groupadd --system --force gpsclock
step chown root:gpsclock "$setter"
step chmod 0750 "$setter"
step setcap cap_sys_time+ep "$setter"

echo "files (mode owner path):"
files | while read -r mode owner path; do echo "  $mode $owner $prefix/$path"; done

if [ "$print_only" -eq 0 ]; then
  # Each file as planned, and the setter with its right.
  status=0
  while read -r mode owner path; do
    got=$(stat -c '%a %U:%G' "$prefix/$path" 2>/dev/null || echo missing)
    if [ "$got" != "${mode#0} $owner" ]; then
      echo "install.sh: $prefix/$path is $got, not ${mode#0} $owner" >&2
      status=1
    fi
  done < <(files)
  if ! getcap "$setter" | grep -q 'cap_sys_time=ep'; then
    echo "install.sh: $setter has no cap_sys_time+ep (a file system without capabilities?)" >&2
    status=1
  fi
  [ "$status" -eq 0 ] || exit 1
fi

cat <<DONE
Members of the group gpsclock, and any program they run, can now set the system clock.
To let your user set it and read the receiver (group dialout):
  sudo usermod -aG gpsclock,dialout "\$USER"
then log out and in again: groups are read at login.
DONE
