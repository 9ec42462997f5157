#!/usr/bin/env bash
# burst_*: the burst timing table in real time. Every shared receiver log x --start-ms 0 and
# 200 x pacing bytes8, uart14 and usb (usb at 921600 baud with the window's TSpeed at 9600;
# the others at the line speed the log needs) x both back ends, each row the real window on a
# virtual clock against gpsclock-sim on a pseudo-terminal of its own (gpsclock_bench_burst_row),
# many rows side by side, RitardoMs 0 from the burst's first byte: at least N fresh usable
# fixes a row. Per row: the fixes, their mean and worst error (the time a set from the fix
# alone would give minus the truth; -start expected), the most ahead, and the error the first
# automatic update left (the filter's best). Beside it the same rows on virtual time
# (gpsclock_bench_burst_model). The table goes to $logs/burst_table.txt and, run alone, out;
# the figures are each round's worst rows against the goals:
#   after the filter within 2 ms of -start on the serial control, 6 ms on the direct back end;
#   a single fix late by no more than one FIFO block (event) or one poll (direct), and never
#   ahead by more than 2 ms (event) or 6 ms (direct).
# Usage: bench/figures/burst_table.sh [--quick] [--rounds N] [--record]
#        (--quick: 20 fixes a row instead of 30; the logs are read from $GPSCLOCK_SHARED_DATA,
#        default the shared folder beside the source tree)
set -euo pipefail
# shellcheck source=../lib.sh
. "$(dirname "$0")/../lib.sh"
bench_init -- "$@"
[ "${#bench_args[@]}" -eq 0 ] || bench_usage

burst_event_margin=2
burst_direct_margin=6
# Rows at once: each is a window and a simulator, asleep between the bursts.
burst_parallel=84
if [ "$quick" -eq 1 ]; then burst_fixes=20; else burst_fixes=30; fi
# A log whose fixes are usable one second in two needs about a minute for 30 of them.
burst_patience=150

data=${GPSCLOCK_SHARED_DATA:-$bench_root/../shared/data}
burst_logs=()
if [ -d "$data" ]; then
  while IFS= read -r f; do burst_logs+=("$f"); done < <(find "$data" -maxdepth 1 -name '*.log' | sort)
fi
rows=()
for log in "${burst_logs[@]}"; do
  for start in 0 200; do
    for pacing in bytes8 uart14 usb; do
      for back_end in event direct; do rows+=("$log $start $pacing $back_end"); done
    done
  done
done
row_name() { local l=$1; l=${l##*/}; echo "${l%.log}-$2-$3-$4"; }

# Table lines in (bench/burst_table_line.h), of one round or many: mode=table prints a line
# per row (merging the rounds of a row: every fix, the median of the filtered errors and their
# spread) and what missed a goal; mode=figures prints each figure's name and value.
burst_awk() {
  awk -v mode="$1" -v em="$burst_event_margin" -v dm="$burst_direct_margin" '
    function abs(x) { return x < 0 ? -x : x }
    function median(list,   v, n, i, j, t) {
      n = split(list, v, " ")
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) {
        t = v[j]; v[j] = v[j - 1]; v[j - 1] = t
      }
      lo = v[1]; hi = v[n]
      return (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    $1 == "row" {
      key = $2 " " $3 " " $4 " " $5
      if (!(key in seen)) { seen[key] = 1; order[++rows] = key; worst_dev[key] = -1; ahead[key] = -1e9; late[key] = -1e9 }
      start[key] = $3; direct[key] = ($5 == "direct")
      for (i = 6; i <= NF; i++) {
        split($i, kv, "=")
        if (kv[1] == "baud") baud[key] = kv[2]
        else if (kv[1] == "block") block[key] = kv[2]
        else if (kv[1] == "filtered") {
          if (kv[2] == "none") none[key]++
          else {
            filt[key] = filt[key] " " kv[2]
            d = abs(kv[2] + $3); if (d > fdev[key]) fdev[key] = d
          }
        } else if (kv[1] == "fixes" && kv[2] != "") {
          m = split(kv[2], e, ",")
          for (j = 1; j <= m; j++) {
            x = e[j] + 0; dev = x + $3
            n[key]++; sum[key] += x
            if (abs(dev) > worst_dev[key]) { worst_dev[key] = abs(dev); worst[key] = x }
            if (dev > ahead[key]) { ahead[key] = dev; most[key] = x }
            if (-dev > late[key]) late[key] = -dev
            # Late beyond the block: how many, and how many of them the first after Connect.
            if (-dev > block[key]) { over[key]++; if (j == 1) over_first[key]++ }
          }
        }
      }
    }
    END {
      if (mode == "table") {
        printf "%-24s %5s %-6s %-6s %6s %4s %9s %9s %9s %9s %-19s %s\n", "# log", "start", "pacing",
          "back", "baud", "n", "mean", "worst", "max", "filtered", "(spread)", "goals"
      }
      met = 0
      for (r = 1; r <= rows; r++) {
        k = order[r]; split(k, f, " ")
        margin = direct[k] ? dm : em
        miss = ""
        if (none[k] > 0 || filt[k] == "") miss = miss " no-update"
        else if (fdev[k] > margin) miss = miss sprintf(" filtered-off-%.2f>%g", fdev[k], margin)
        if (n[k] > 0 && late[k] > block[k]) {
          miss = miss sprintf(" fix-late-%.2f>%.2f(%d,%d-first)", late[k], block[k], over[k],
                              over_first[k])
        }
        if (n[k] > 0 && ahead[k] > margin) miss = miss sprintf(" fix-ahead-%.2f>%g", ahead[k], margin)
        if (miss == "") met++
        if (mode == "table") {
          fm = "none"; sp = ""
          if (filt[k] != "") {
            fm = sprintf("%.3f", median(filt[k]))
            if (split(filt[k], tmp, " ") > 1) sp = sprintf("(%.3f..%.3f)", lo, hi)
          }
          sub(/\.log$/, "", f[1])
          printf "%-24s %5d %-6s %-6s %6d %4d %9.3f %9.3f %9.3f %9s %-19s %s\n", f[1], f[2], f[3], f[4],
            baud[k], n[k], n[k] ? sum[k] / n[k] : 0, worst[k], most[k], fm, sp,
            miss == "" ? "met" : "MISS" miss
        } else {
          b = direct[k] ? "direct" : "event"
          if (filt[k] != "" && fdev[k] > fw[b]) fw[b] = fdev[k]
          if (n[k] > 0 && (!(b in lw) || late[k] - block[k] > lw[b])) lw[b] = late[k] - block[k]
          if (n[k] > 0 && (!(b in aw) || ahead[k] > aw[b])) aw[b] = ahead[k]
          if (none[k] > 0 || filt[k] == "") failed++
        }
      }
      if (mode == "table") {
        printf "# %d rows, %d met every goal\n", rows, met
      } else {
        for (b in fw) printf "burst_filtered_%s_ms %.3f ms\n", b, fw[b]
        for (b in lw) printf "burst_fix_late_over_block_%s_ms %.3f ms\n", b, lw[b]
        for (b in aw) printf "burst_fix_ahead_%s_ms %.3f ms\n", b, aw[b]
        printf "burst_rows_missing %d rows\n", failed + 0
      }
    }'
}

names=(burst_filtered_event_ms burst_filtered_direct_ms burst_fix_late_over_block_event_ms
       burst_fix_late_over_block_direct_ms burst_fix_ahead_event_ms burst_fix_ahead_direct_ms
       burst_rows_missing)

one_round() {
  local row log start pacing back_end name out missing=0 k
  local -a row_pids=()
  bench_order "${rows[@]}"
  for row in "${ordered[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$burst_parallel" ]; do wait -n || true; done
    read -r log start pacing back_end <<<"$row"
    name=$(row_name "$log" "$start" "$pacing" "$back_end")
    nocap "$bin/gpsclock_bench_burst_row" --log "$log" --start-ms "$start" --pacing "$pacing" \
      --back-end "$back_end" --fixes "$burst_fixes" --patience "$burst_patience" \
      >"$logs/burst-r$round-$name.out" 2>"$logs/burst-r$round-$name.err" &
    row_pids+=("$!")
    started+=("$!")
  done
  for k in "${row_pids[@]}"; do wait "$k" 2>/dev/null || true; done
  out=$logs/burst-r$round.lines
  : >"$out"
  for row in "${rows[@]}"; do
    read -r log start pacing back_end <<<"$row"
    name=$(row_name "$log" "$start" "$pacing" "$back_end")
    if grep -q '^row ' "$logs/burst-r$round-$name.out" 2>/dev/null; then
      grep '^row ' "$logs/burst-r$round-$name.out" >>"$out"
    else
      missing=$((missing + 1))
    fi
  done
  while read -r k v; do fig[$k]=$v; done < <(burst_awk figures <"$out")
  fig[burst_rows_missing]="$((${fig[burst_rows_missing]%% *} + missing)) rows"
}

if [ "${#rows[@]}" -eq 0 ]; then
  echo "burst_table: no receiver logs in $data (set GPSCLOCK_SHARED_DATA)" >&2
  for k in "${names[@]}"; do fig[$k]="n/a (no logs)"; done
else
  bench_rounds one_round "${names[@]}"
fi

table=$logs/burst_table.txt
{
  echo "# the burst timing table, $(date -u +%Y-%m-%dT%H:%MZ), $bench_command: errors in ms" \
       "(a set from the fix minus the truth; -start expected with RitardoMs 0)"
  echo "# real time: $rounds rounds of the real window against gpsclock-sim, $burst_fixes fixes" \
       "a row a round at least, $burst_parallel rows at once; n: the fixes of every round;" \
       "filtered: the median of the rounds and their spread"
  echo "# goals: filtered within $burst_event_margin ms of -start (event), $burst_direct_margin" \
       "ms (direct); each fix late by at most a block (event: a FIFO block, direct: a poll)" \
       "and ahead by at most $burst_event_margin ms (event), $burst_direct_margin ms (direct);" \
       "fix-late-L>B(N,F-first): the latest fix L ms late, N fixes beyond the block B, F of" \
       "them the first fix after Connect"
  echo "# worst: the fix furthest from -start; max: the one most ahead. A log with several RMCs" \
       "a second gives as many fixes a burst, each with that burst's error (seen: quectel)"
  cat "$logs"/burst-r*.lines 2>/dev/null | burst_awk table
  echo
  echo "# virtual time (tests/e2e/burst_replay): the same rows through a model of each back end's" \
       "reads; n: the fixes before the first update"
  if [ "${#burst_logs[@]}" -gt 0 ]; then
    nocap_wait "$bin/gpsclock_bench_burst_model" "${burst_logs[@]}" 2>"$logs/burst-model.err" |
      burst_awk table || true
  fi
} >"$table"
[ -n "${GPSCLOCK_BENCH_QUIET:-}" ] || cat "$table"
bench_note "burst_table: $burst_fixes fixes a row a round; the table: ${table#"$bench_root"/}"
bench_report "${names[@]}"
