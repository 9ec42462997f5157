# Shell functions for every script and launcher that starts a program which could reach a
# real clock setter. Source it: . scripts/no-clock-right.sh
#
#   require_no_clock_right      stops the calling script (status 1) while this shell holds
#                               CAP_SYS_TIME (bit 25) in CapEff, CapPrm, CapInh, CapBnd or
#                               CapAmb of /proc/self/status; there is no fallback
#   without_clock_right CMD...  runs CMD under capsh --drop=cap_sys_time (which takes the
#                               right out of the bounding set too, so nothing CMD starts can
#                               regain it), checking the five sets before it executes CMD
#   exec_without_clock_right CMD...   the same, in place of the calling shell

_no_clock_right_script=$(realpath "${BASH_SOURCE[0]}")
_cap_sys_time_bit=25

# The sets of this process that hold CAP_SYS_TIME, one per line; a set the kernel's report
# lacks, or that does not read as a hex mask, is listed as held.
clock_right_sets() {
  local status=${1:-/proc/self/status} set line mask found
  for set in CapEff CapPrm CapInh CapBnd CapAmb; do
    found=
    while IFS= read -r line; do
      case "$line" in
        "$set:"*)
          mask=${line#"$set:"}
          mask=${mask//[[:space:]]/}
          if [[ "$mask" =~ ^[0-9a-fA-F]{1,16}$ ]]; then
            found=1
            if (( (16#$mask >> _cap_sys_time_bit) & 1 )); then echo "$set"; fi
          fi
          ;;
      esac
    done <"$status"
    [ -n "$found" ] || echo "$set (unread)"
  done
}

require_no_clock_right() {
  local held
  held=$(clock_right_sets "$@" | paste -sd, -)
  if [ -n "$held" ]; then
    echo "${0##*/}: CAP_SYS_TIME is in $held: this could set the system clock;" \
      "run it under capsh --drop=cap_sys_time --" >&2
    exit 1
  fi
}

# capsh takes the right out of the bounding set only with CAP_SETPCAP, which root has; any
# other user goes through sudo and comes back as themselves. $1 is "exec" or "command".
_run_without_clock_right() {
  local how=$1 check='. "$0" && require_no_clock_right && exec "$@"'
  shift
  if [ "$(id -u)" -eq 0 ]; then
    "$how" capsh --drop=cap_sys_time -- -c "$check" "$_no_clock_right_script" "$@"
  else
    "$how" sudo --preserve-env capsh --drop=cap_sys_time --user="$(id -un)" -- \
      -c "$check" "$_no_clock_right_script" "$@"
  fi
}

without_clock_right() { _run_without_clock_right command "$@"; }
exec_without_clock_right() { _run_without_clock_right exec "$@"; }
