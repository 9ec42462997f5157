#!/usr/bin/env bash
# A real chronyd fed through its SOCK reference clock. chronyd comes from Debian's package,
# fetched with apt-get download into the cache folder and unpacked there, never installed (its
# service would steer this machine's clock); it runs with -x, without CAP_SYS_TIME, from
# run-chronyd.sh. The sender is any command (the stand-in sender, or the window), @SOCK@ in it
# standing for the socket path; it must make chronyd see the reference S seconds ahead of this
# machine's clock (default 3.000). The test passes when chronyc tracking says so within T
# seconds (default 0.005) at two updates of chronyd in a row.
#   chronyd_test.sh --cache DIR [--expect-slow S] [--tolerance T] -- SENDER [ARG...]
# Exit status 77 (skipped) only when the package cannot be fetched.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

expected_slow=3.000   # seconds the system clock is slow of the reference
tolerance=0.005       # seconds
readonly kGiveUpAfter=60       # seconds
# chronyd's updates from the reference clock that must each report it: the first alone rests
# on one filtered batch of samples.
readonly kUpdatesWanted=2
readonly kSkipped=77

cache=
while [ "$#" -gt 0 ]; do
  case $1 in
    --cache) cache=$2; shift 2 ;;
    --expect-slow) expected_slow=$2; shift 2 ;;
    --tolerance) tolerance=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: chronyd_test.sh --cache DIR [--expect-slow S] [--tolerance T] -- SENDER [ARG...]" >&2; exit 2 ;;
  esac
done
if [ -z "$cache" ] || [ "$#" -eq 0 ]; then
  echo "usage: chronyd_test.sh --cache DIR [--expect-slow S] [--tolerance T] -- SENDER [ARG...]" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "chronyd_test.sh: needs root (chronyd runs as -u root with its files in a folder of root's)" >&2
  exit 1
fi

# The package, fetched once per build folder.
mkdir -p "$cache"
fetch() { (cd "$cache" && apt-get download chrony >"$cache/download.log" 2>&1); }
deb=$(ls "$cache"/chrony_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ]; then
  if ! fetch; then
    apt-get -o DPkg::Lock::Timeout=600 update -qq >/dev/null 2>&1 || true
    if ! fetch; then
      echo "SKIP: Debian's chrony package could not be fetched (apt-get download chrony):"
      cat "$cache/download.log"
      exit "$kSkipped"
    fi
  fi
  deb=$(ls "$cache"/chrony_*.deb | head -n 1)
fi
root="$cache/root"
if [ ! -x "$root/usr/sbin/chronyd" ] || [ ! -x "$root/usr/bin/chronyc" ]; then
  rm -rf "$root"
  dpkg-deb -x "$deb" "$root"
fi
echo "chronyd from $(basename "$deb"), unpacked in $root"

dir=$(mktemp -d)   # mode 0700, root's
chronyd_pid=
sender_pid=
cleanup() {
  for pid in $sender_pid $chronyd_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $sender_pid $chronyd_pid; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

# The launcher itself refuses while it holds the right (as this script does, run as root).
if (( (16#$(sed -n 's/^CapBnd:[[:space:]]*//p' /proc/$$/status) >> 25) & 1 )); then
  if "$here/run-chronyd.sh" "$dir" "$root/usr/sbin/chronyd" >"$dir/refused.out" 2>&1; then
    echo "chronyd_test.sh: run-chronyd.sh started chronyd while holding CAP_SYS_TIME" >&2
    exit 1
  fi
  grep -q 'CAP_SYS_TIME is in CapBnd' "$dir/refused.out" || { cat "$dir/refused.out"; exit 1; }
fi

capsh --drop=cap_sys_time -- "$here/run-chronyd.sh" "$dir" "$root/usr/sbin/chronyd" \
  >"$dir/chronyd.out" 2>&1 &
chronyd_pid=$!

sender=()
for arg in "$@"; do sender+=("${arg//@SOCK@/$dir/gpsclock.sock}"); done
capsh --drop=cap_sys_time -- -c 'exec "$0" "$@"' "${sender[@]}" >"$dir/sender.out" 2>&1 &
sender_pid=$!

tracking=
updates_seen=0
last_ref_time=
deadline=$((SECONDS + kGiveUpAfter))
while [ "$SECONDS" -lt "$deadline" ]; do
  sleep 2
  if ! kill -0 "$chronyd_pid" 2>/dev/null; then
    echo "chronyd_test.sh: chronyd ended:"; cat "$dir/chronyd.out"; exit 1
  fi
  tracking=$(capsh --drop=cap_sys_time -- -c 'exec "$0" "$@"' "$root/usr/bin/chronyc" \
    -h "$dir/chronyd.sock" -n tracking 2>&1 || true)
  if grep -q '^Reference ID *: 47505343 (GPSC)' <<<"$tracking" &&
     awk -v want="$expected_slow" -v tol="$tolerance" '
       /^System time/ { v = $4 + 0; if ($6 == "fast") v = -v; found = 1 }
       END { d = v - want; if (d < 0) d = -d; exit !(found && d <= tol) }' <<<"$tracking"; then
    ref_time=$(sed -n 's/^Ref time (UTC) *: //p' <<<"$tracking")
    if [ "$ref_time" != "$last_ref_time" ]; then
      updates_seen=$((updates_seen + 1))
      last_ref_time=$ref_time
      echo "update $updates_seen at $((SECONDS - deadline + kGiveUpAfter)) s:"
      grep -E '^(Reference ID|Ref time|System time|Last offset|RMS offset)' <<<"$tracking"
    fi
  else
    updates_seen=0   # a report off the mark starts the count again
    last_ref_time=
  fi
  if [ "$updates_seen" -ge "$kUpdatesWanted" ]; then
    echo "after $((SECONDS - deadline + kGiveUpAfter)) s, chronyc tracking:"
    echo "$tracking"
    # The sender ends at SIGTERM as at the close of a window, and says what it sent.
    kill "$sender_pid" 2>/dev/null || true
    wait "$sender_pid" 2>/dev/null || true
    sender_pid=
    echo "sender:"; cat "$dir/sender.out"
    exit 0
  fi
done
echo "chronyd_test.sh: no tracking of GPSC at ${expected_slow} s slow (within ${tolerance} s) after ${kGiveUpAfter} s"
echo "last chronyc tracking:"; echo "$tracking"
echo "chronyd:"; cat "$dir/chronyd.out"
echo "sender:"; cat "$dir/sender.out"
exit 1
