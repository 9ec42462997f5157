#!/usr/bin/env bash
# Starts chronyd in the foreground with everything in DIR and no way to steer this machine's
# clock: the launcher refuses to run while it holds CAP_SYS_TIME, always passes -x (no clock
# control) and starts chronyd under capsh without the right.
#   run-chronyd.sh DIR CHRONYD
# DIR must be a folder of root's with mode 0700 (chronyd refuses a command socket in a folder
# others can enter). chronyd reads its reference clock from DIR/gpsclock.sock and answers
# chronyc on DIR/chronyd.sock.
set -euo pipefail

if [ "$#" -ne 2 ]; then
  echo "usage: run-chronyd.sh DIR CHRONYD" >&2
  exit 2
fi
dir=$1
chronyd=$2
readonly kCapSysTime=25

# Whether CAP_SYS_TIME is in the set KEY of this shell (a missing line counts as held).
holds_clock_right() {
  local mask
  mask=$(sed -n "s/^$1:[[:space:]]*//p" "/proc/$$/status")
  [ -z "$mask" ] && return 0
  (( (16#$mask >> kCapSysTime) & 1 ))
}
for set in CapBnd CapEff; do
  if holds_clock_right "$set"; then
    echo "run-chronyd.sh: CAP_SYS_TIME is in $set: not starting chronyd" \
      "(run me under capsh --drop=cap_sys_time --)" >&2
    exit 1
  fi
done

if [ ! -d "$dir" ] || [ "$(stat -c '%u %a' "$dir")" != "0 700" ]; then
  echo "run-chronyd.sh: $dir must be a folder owned by root with mode 0700" >&2
  exit 1
fi

conf="$dir/chronyd.conf"
cat > "$conf" <<CONF
port 0
cmdport 0
bindcmdaddress $dir/chronyd.sock
refclock SOCK $dir/gpsclock.sock refid GPSC poll 2 filter 4
pidfile $dir/chronyd.pid
driftfile $dir/chronyd.drift
logdir $dir
log tracking refclocks
CONF

exec capsh --drop=cap_sys_time -- -c 'exec "$0" "$@"' "$chronyd" -x -d -u root -f "$conf"
